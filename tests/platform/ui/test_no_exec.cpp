// Nothing in the App, the host or the platform layer may run a nested event loop: no exec() on
// a dialog, menu, event loop or thread. The only exec( allowed is the program's main loop, the
// QApplication's, in the host.

#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QTest>

namespace {

// The call of the application's main loop: QApplication::exec() or app.exec() on an object
// declared as a QApplication in the same file.
bool isMainLoopCall(const QString& line, const QString& fileText) {
    // Matches the static form on QApplication, QCoreApplication or QGuiApplication, with an empty
    // argument list only.
    static const QRegularExpression staticCall(
        QStringLiteral(R"(\bQ(Core|Gui)?Application::exec\s*\(\s*\))"));
    if (staticCall.match(line).hasMatch()) {
        return true;
    }
    // Captures the name before ".exec()", for example "app" in "return app.exec();". A call
    // through a pointer such as "menu->exec(" never matches here.
    static const QRegularExpression memberCall(QStringLiteral(R"(\b(\w+)\s*\.\s*exec\s*\(\s*\))"));
    const QRegularExpressionMatch m = memberCall.match(line);
    if (!m.hasMatch()) {
        return false;
    }
    // The object is the application only if the whole file declares it with a QApplication-family
    // type followed by that name, as in "QApplication app(argc, argv);". The name is escaped so
    // that it is matched literally.
    const QRegularExpression declared(QStringLiteral(R"(\bQ(Core|Gui)?Application\s+%1\b)")
                                          .arg(QRegularExpression::escape(m.captured(1))));
    return declared.match(fileText).hasMatch();
}

// The lines of text (1-based numbers) that call exec( and are not allowed. Line comments are
// ignored; allowMainLoop is true only for host sources.
QList<int> offendingLines(const QString& text, bool allowMainLoop) {
    // The word boundary rejects sqlite3_exec, because an underscore counts as a word character,
    // and the required parenthesis rejects execute.
    static const QRegularExpression execCall(QStringLiteral(R"(\bexec\s*\()"));
    QList<int> lines;
    const QStringList all = text.split(QLatin1Char('\n'));
    for (int i = 0; i < all.size(); ++i) {
        QString line = all[i];
        // Everything from the first // onward is dropped, wherever it appears in the line.
        if (const qsizetype comment = line.indexOf(QLatin1String("//")); comment >= 0) {
            line.truncate(comment);
        }
        if (!execCall.match(line).hasMatch()) {
            continue;
        }
        if (allowMainLoop && isMainLoopCall(line, text)) {
            continue;
        }
        // Reported 1-based, matching how an editor counts lines.
        lines.append(i + 1);
    }
    return lines;
}

} // namespace

class TestNoExec : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void detector_data();
    void detector();
    void sourcesRunNoNestedEventLoop();
};

void TestNoExec::detector_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("host");
    QTest::addColumn<QList<int>>("expected");
    const QString mainFile =
        QStringLiteral("int main(int argc, char* argv[]) {\n    QApplication app(argc, argv);\n"
                       "    return app.exec();\n}\n");
    QTest::newRow("dialog exec") << QStringLiteral("    dialog.exec();\n") << false
                                 << QList<int>{1};
    QTest::newRow("event loop exec")
        << QStringLiteral("QEventLoop loop;\nloop.exec();\n") << true << QList<int>{2};
    QTest::newRow("menu exec with position")
        << QStringLiteral("menu->exec(QCursor::pos());\n") << false << QList<int>{1};
    QTest::newRow("spaces before the parenthesis")
        << QStringLiteral("box.exec ();\n") << false << QList<int>{1};
    QTest::newRow("thread exec") << QStringLiteral("    return exec();\n") << false
                                 << QList<int>{1};
    QTest::newRow("main loop in the host") << mainFile << true << QList<int>{};
    QTest::newRow("static main loop in the host")
        << QStringLiteral("return QApplication::exec();\n") << true << QList<int>{};
    QTest::newRow("main loop outside the host") << mainFile << false << QList<int>{3};
    // Reported even in the host: the file declares "app", not "box", as the application.
    QTest::newRow("exec on an object that is not the application")
        << QStringLiteral("QApplication app(argc, argv);\nQDialog box;\nreturn box.exec();\n")
        << true << QList<int>{3};
    QTest::newRow("sqlite3_exec is another function")
        << QStringLiteral("sqlite3_exec(db, sql, nullptr, nullptr, &err);\n") << false
        << QList<int>{};
    QTest::newRow("execute is another word")
        << QStringLiteral("co_await db.execute(sql);\n") << false << QList<int>{};
    QTest::newRow("line comment") << QStringLiteral("run(); // never dialog.exec() here\n") << false
                                  << QList<int>{};
}

void TestNoExec::detector() {
    QFETCH(QString, text);
    QFETCH(bool, host);
    QFETCH(QList<int>, expected);
    QCOMPARE(offendingLines(text, host), expected);
}

void TestNoExec::sourcesRunNoNestedEventLoop() {
    // The source root comes from the TARVELIN_SOURCE_DIR macro.
    const QDir root(QStringLiteral(TARVELIN_SOURCE_DIR));
    QStringList offences;
    int scanned = 0;
    for (const char* folder : {"platform", "app", "host"}) {
        // Only the host folder may run the main loop.
        const bool host = QLatin1String(folder) == QLatin1String("host");
        // Walks every subfolder, taking C++ headers and sources as well as Objective-C++ .mm
        // files.
        QDirIterator it(root.filePath(QLatin1String(folder)),
                        {QStringLiteral("*.cpp"), QStringLiteral("*.h"), QStringLiteral("*.hpp"),
                         QStringLiteral("*.mm")},
                        QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            QFile file(path);
            // A file that cannot be opened fails the test, with its path as the message.
            QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(path));
            const QString text = QString::fromUtf8(file.readAll());
            ++scanned;
            for (int line : offendingLines(text, host)) {
                // Each offence is listed as a path relative to the source root, a colon and the
                // line number.
                offences.append(QStringLiteral("%1:%2").arg(root.relativeFilePath(path)).arg(line));
            }
        }
    }
    // Keeps the test from passing by scanning nothing when the source root is wrong.
    QVERIFY2(scanned > 0, "no sources found: wrong source directory");
    QVERIFY2(offences.isEmpty(),
             qPrintable(QStringLiteral("exec( outside the main loop: ") + offences.join(u", ")));
}

// No widgets are created, so the GUI-less main is enough.
QTEST_GUILESS_MAIN(TestNoExec)
#include "test_no_exec.moc"
