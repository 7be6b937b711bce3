#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTcpServer>
#include <QTemporaryDir>
#include <stdexcept>
#include <string>

namespace tarvelin::server::test {

// A redis-server of the test's own on a free loopback port, its files in a scratch folder:
// no snapshots, every write in the append-only file before Redis answers it, so a restart
// (even after SIGKILL) keeps everything acknowledged. `options` are further redis-server
// options, e.g. {"--requirepass", "secret"}.
class RedisServer {
public:
    explicit RedisServer(QStringList options = {})
        : m_options(std::move(options)) {
        if (!m_folder.isValid())
            throw std::runtime_error("no scratch folder for redis-server");
        QTcpServer probe;
        if (!probe.listen(QHostAddress::LocalHost, 0))
            throw std::runtime_error("no free loopback port for redis-server");
        m_port = probe.serverPort();
        probe.close();
        start();
    }

    ~RedisServer() { kill(); }

    // Starts it (again) on the same port and folder and waits until it accepts connections.
    void start() {
        m_process.setProgram(QStringLiteral("redis-server"));
        m_process.setArguments(
            QStringList{QStringLiteral("--port"), QString::number(m_port), QStringLiteral("--bind"),
                        QStringLiteral("127.0.0.1"), QStringLiteral("--dir"), m_folder.path(),
                        QStringLiteral("--save"), QString(), QStringLiteral("--appendonly"),
                        QStringLiteral("yes"), QStringLiteral("--appendfsync"),
                        QStringLiteral("always")} +
            m_options);
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start();
        if (!m_process.waitForStarted(10'000))
            throw std::runtime_error("redis-server does not start (is it installed?)");
        QByteArray output;
        while (!output.contains("Ready to accept connections")) {
            if (!m_process.waitForReadyRead(10'000))
                throw std::runtime_error("redis-server is not ready: " + output.toStdString());
            output += m_process.readAll();
        }
    }

    // SIGKILL: what Redis has not written to its append-only file is lost.
    void kill() {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.kill();
        m_process.waitForFinished(10'000);
    }

    quint16 port() const { return m_port; }
    std::string url() const { return "redis://127.0.0.1:" + std::to_string(m_port) + "/0"; }

private:
    QStringList m_options;
    QTemporaryDir m_folder;
    quint16 m_port = 0;
    QProcess m_process;
};

} // namespace tarvelin::server::test
