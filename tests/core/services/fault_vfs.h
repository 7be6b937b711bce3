#pragma once

#include <atomic>
#include <cstdint>

// A SQLite file system over the default one that can stop a process or run out of space at a
// chosen moment. Installed as the default, it sees every file of every connection in the process.
namespace tarvelin::test {

class FaultVfs {
public:
    // Registers the layer as SQLite's default file system (once per process).
    static void install();

    // Changes to files seen so far: each write, truncate, sync and delete counts one.
    static std::uint64_t changes();
    // The process kills itself with SIGKILL when the change with this number (1-based) is about
    // to happen; 0 never.
    static void killAtChange(std::uint64_t change);
    // While on, a write that would make a file longer fails with SQLITE_FULL, as on a full disk.
    static void setDiskFull(bool full);

private:
    static std::atomic<std::uint64_t> s_changes;
    static std::atomic<std::uint64_t> s_killAt;
    static std::atomic<bool> s_full;
    friend struct FaultVfsAccess;
};

} // namespace tarvelin::test
