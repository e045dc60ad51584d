// The checked output file: a file made as a new one is seen under its name only once it is complete,
// and never takes the place of a file of the name that appeared meanwhile.

#include "core/outputfile.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <cstring>

class TestOutputFile : public QObject
{
    Q_OBJECT

private slots:
    void newFileIsNamedWhenComplete()
    {
        QTemporaryDir folder;
        const QString name = folder.filePath(QStringLiteral("image.png"));
        if (!OutputFile::canWriteUnnamed(folder.path()))
            QSKIP("this file system holds no file without a name");
        OutputFile file(name);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::NewOnly));
        QCOMPARE(file.write(QByteArray(100000, 'a')), qint64(100000));
        QVERIFY(!QFileInfo::exists(name));
        QVERIFY(file.finish());
        QFile written(name);
        QVERIFY(written.open(QIODevice::ReadOnly));
        QCOMPARE(written.readAll(), QByteArray(100000, 'a'));
    }

    void fileOfTheNameThatAppearedStays()
    {
        QTemporaryDir folder;
        const QString name = folder.filePath(QStringLiteral("image.png"));
        OutputFile file(name);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::NewOnly));
        file.write("new");
        QFile other(name);
        if (!other.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            QSKIP("the name was taken at once: this file system holds no file without a name");
        other.write("other");
        other.close();
        QVERIFY(!file.finish());
        QCOMPARE(file.withReason(QStringLiteral("x")), QStringLiteral("x\n") + QString::fromLocal8Bit(std::strerror(EEXIST)));
        file.discard();
        QVERIFY(other.open(QIODevice::ReadOnly));
        QCOMPARE(other.readAll(), QByteArray("other"));
    }
};

QTEST_GUILESS_MAIN(TestOutputFile)
#include "test_outputfile.moc"
