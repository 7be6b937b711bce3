#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

namespace tarvelin::server::test {

// The tarvelin-server program as a child process.
class ServerProcess {
public:
    // Starts it on 127.0.0.1 with `storage` ("--data FOLDER" or "--redis URL") and waits for
    // the address it prints; port 0 picks a free one.
    bool start(const QStringList& storage, quint16 port) {
        m_process.setProgram(QStringLiteral(TARVELIN_SERVER_PROGRAM));
        m_process.setArguments(
            QStringList{QStringLiteral("--listen"), QStringLiteral("127.0.0.1:%1").arg(port)} +
            storage);
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        m_process.start();
        if (!m_process.waitForStarted(10'000))
            return false;
        while (m_process.waitForReadyRead(10'000) || m_process.canReadLine()) {
            while (m_process.canReadLine()) {
                const QString line = QString::fromUtf8(m_process.readLine()).trimmed();
                if (line.startsWith(u"http://127.0.0.1:"_qs)) {
                    m_address = line;
                    return true;
                }
            }
        }
        return false;
    }

    void kill() {
        m_process.kill(); // SIGKILL
        m_process.waitForFinished(10'000);
    }

    // What it has written to stderr; after kill(), all of it.
    QByteArray errorOutput() { return m_process.readAllStandardError(); }

    const QString& address() const { return m_address; }
    quint16 port() const { return m_address.section(QLatin1Char(':'), -1).toUShort(); }

    ~ServerProcess() {
        if (m_process.state() != QProcess::NotRunning)
            kill();
    }

private:
    QProcess m_process;
    QString m_address;
};

} // namespace tarvelin::server::test
