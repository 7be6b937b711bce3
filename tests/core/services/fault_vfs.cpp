/*
 * Wraps the VFS that is SQLite's default when install() runs, forwarding every file operation to
 * it and counting each write, truncate, sync and delete as one change. The count is one
 * process-wide atomic, so connections on any thread share one numbering. When the count reaches
 * the chosen number, SIGKILL is raised before the change happens. While the disk-full flag is set,
 * writes that would grow a file fail with SQLITE_FULL. Only connections opened after install() use
 * the shim, since SQLite picks the VFS at open time.
 */
#include "fault_vfs.h"

#include <csignal>
#include <sqlite3.h>

namespace tarvelin::test {

std::atomic<std::uint64_t> FaultVfs::s_changes{0};
std::atomic<std::uint64_t> FaultVfs::s_killAt{0};
std::atomic<bool> FaultVfs::s_full{false};

struct FaultVfsAccess {
    // The VFS that was default when install ran, and the target of every forwarded call; it stays
    // null until install, which also treats it as its installed flag.
    static sqlite3_vfs* real;

    // The real file lives right behind this header, in memory SQLite allocates for both.
    struct File {
        // Must be the first member so the sqlite3_file pointer SQLite hands in and the File
        // pointer share one address, which file() relies on.
        sqlite3_file base;
        // this + 1 points just past the header, into the szOsFile bytes that install reserved for
        // the wrapped file.
        sqlite3_file* real() { return reinterpret_cast<sqlite3_file*>(this + 1); }
    };
    static File* file(sqlite3_file* f) { return reinterpret_cast<File*>(f); }

    // Counts one change and dies when it is the chosen one.
    static void change() {
        // The pre-increment makes the first change number 1, so a kill target of 0 is never
        // reached.
        const std::uint64_t n = ++FaultVfs::s_changes;
        if (n == FaultVfs::s_killAt.load())
            std::raise(SIGKILL);
    }

    static int close(sqlite3_file* f) { return file(f)->real()->pMethods->xClose(file(f)->real()); }
    static int read(sqlite3_file* f, void* buffer, int amount, sqlite3_int64 offset) {
        return file(f)->real()->pMethods->xRead(file(f)->real(), buffer, amount, offset);
    }
    static int write(sqlite3_file* f, const void* buffer, int amount, sqlite3_int64 offset) {
        sqlite3_file* r = file(f)->real();
        // The check comes before the count, so a refused write is not a change. Example: with a
        // file size of 4096, a 1024-byte write at offset 4096 ends at 5120 > 4096 and fails, while
        // rewriting bytes already inside the file still goes through. A failed size query also
        // counts as full.
        if (FaultVfs::s_full.load()) {
            sqlite3_int64 size = 0;
            if (r->pMethods->xFileSize(r, &size) != SQLITE_OK || offset + amount > size)
                return SQLITE_FULL;
        }
        // Counted before forwarding, so a kill at this number leaves the write undone.
        change();
        return r->pMethods->xWrite(r, buffer, amount, offset);
    }
    static int truncate(sqlite3_file* f, sqlite3_int64 size) {
        change();
        return file(f)->real()->pMethods->xTruncate(file(f)->real(), size);
    }
    static int sync(sqlite3_file* f, int flags) {
        change();
        return file(f)->real()->pMethods->xSync(file(f)->real(), flags);
    }
    static int fileSize(sqlite3_file* f, sqlite3_int64* size) {
        return file(f)->real()->pMethods->xFileSize(file(f)->real(), size);
    }
    static int lock(sqlite3_file* f, int level) {
        return file(f)->real()->pMethods->xLock(file(f)->real(), level);
    }
    static int unlock(sqlite3_file* f, int level) {
        return file(f)->real()->pMethods->xUnlock(file(f)->real(), level);
    }
    static int checkReservedLock(sqlite3_file* f, int* out) {
        return file(f)->real()->pMethods->xCheckReservedLock(file(f)->real(), out);
    }
    static int fileControl(sqlite3_file* f, int op, void* arg) {
        return file(f)->real()->pMethods->xFileControl(file(f)->real(), op, arg);
    }
    static int sectorSize(sqlite3_file* f) {
        return file(f)->real()->pMethods->xSectorSize(file(f)->real());
    }
    static int deviceCharacteristics(sqlite3_file* f) {
        return file(f)->real()->pMethods->xDeviceCharacteristics(file(f)->real());
    }

    // Version 1: no shared memory (so no write-ahead log) and no memory mapping, which keeps
    // every change to a file a call through this layer.
    static constexpr sqlite3_io_methods methods = {1,
                                                   close,
                                                   read,
                                                   write,
                                                   truncate,
                                                   sync,
                                                   fileSize,
                                                   lock,
                                                   unlock,
                                                   checkReservedLock,
                                                   fileControl,
                                                   sectorSize,
                                                   deviceCharacteristics};

    static int open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags,
                    int* outFlags) {
        File* shim = file(f);
        // Cleared first: if the real open fails and sets no methods, the shim has none either, and
        // SQLite does not call close on a file without methods.
        shim->base.pMethods = nullptr;
        const int rc = real->xOpen(real, name, shim->real(), flags, outFlags);
        // The shim gets its methods only when the real file got its own, keeping both layers in
        // step.
        if (shim->real()->pMethods)
            shim->base.pMethods = &methods;
        return rc;
    }
    static int remove(sqlite3_vfs*, const char* name, int syncDir) {
        // Deleting a file counts as a change, just as writing to one does.
        change();
        return real->xDelete(real, name, syncDir);
    }
    static int access(sqlite3_vfs*, const char* name, int flags, int* out) {
        return real->xAccess(real, name, flags, out);
    }
    static int fullPathname(sqlite3_vfs*, const char* name, int size, char* out) {
        return real->xFullPathname(real, name, size, out);
    }
    static int randomness(sqlite3_vfs*, int size, char* out) {
        return real->xRandomness(real, size, out);
    }
    static int sleep(sqlite3_vfs*, int micros) { return real->xSleep(real, micros); }
    static int currentTime(sqlite3_vfs*, double* out) { return real->xCurrentTime(real, out); }
    static int lastError(sqlite3_vfs*, int size, char* out) {
        return real->xGetLastError(real, size, out);
    }
};

sqlite3_vfs* FaultVfsAccess::real = nullptr;

void FaultVfs::install() {
    // Static so the struct outlives install, because SQLite keeps using the pointer after
    // registration.
    static sqlite3_vfs vfs{};
    // A second call returns early, so real stays the VFS that was default before the shim.
    if (FaultVfsAccess::real)
        return;
    FaultVfsAccess::real = sqlite3_vfs_find(nullptr);
    vfs.iVersion = 1;
    // Each open file gets one block: the shim header, followed by room for the wrapped VFS's own
    // file structure.
    vfs.szOsFile = int(sizeof(FaultVfsAccess::File)) + FaultVfsAccess::real->szOsFile;
    vfs.mxPathname = FaultVfsAccess::real->mxPathname;
    vfs.zName = "tarvelin-fault";
    vfs.xOpen = FaultVfsAccess::open;
    vfs.xDelete = FaultVfsAccess::remove;
    vfs.xAccess = FaultVfsAccess::access;
    vfs.xFullPathname = FaultVfsAccess::fullPathname;
    vfs.xRandomness = FaultVfsAccess::randomness;
    vfs.xSleep = FaultVfsAccess::sleep;
    vfs.xCurrentTime = FaultVfsAccess::currentTime;
    vfs.xGetLastError = FaultVfsAccess::lastError;
    // Passing 1 makes this the default VFS, so every connection that names no VFS goes through it.
    sqlite3_vfs_register(&vfs, 1);
}

std::uint64_t FaultVfs::changes() {
    return s_changes.load();
}

void FaultVfs::killAtChange(std::uint64_t change) {
    s_killAt = change;
}

void FaultVfs::setDiskFull(bool full) {
    s_full = full;
}

} // namespace tarvelin::test
