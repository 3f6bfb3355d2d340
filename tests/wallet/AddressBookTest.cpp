#include "wallet/AddressBook.h"

#include "TestEnvironment.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Valid under the book's own check: "velm1" and bech32 characters only.
const QString kAlice = QStringLiteral("velm1qpzry9x8gf2tvdw0s3jn54khce6mua7l");
const QString kBob = QStringLiteral("velm1qqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqq");
const QString kCarol = QStringLiteral("velm1zzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzz");

QByteArray readAll(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

bool writeAll(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

} // namespace

class AddressBookTest : public QObject
{
    Q_OBJECT

    QTemporaryDir* dir = nullptr;

    QString path(const QString& name) const { return dir->filePath(name); }

private Q_SLOTS:
    void init()
    {
        dir = new QTemporaryDir(TestEnvironment::tempDir() + QStringLiteral("/book-XXXXXX"));
        QVERIFY(dir->isValid());
    }
    void cleanup()
    {
        delete dir;
        dir = nullptr;
    }

    void parseCsvRow_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QStringList>("fields");

        QTest::newRow("plain") << "a,b,c" << QStringList{"a", "b", "c"};
        QTest::newRow("quoted with comma") << "\"a,b\",c" << QStringList{"a,b", "c"};
        QTest::newRow("doubled quotes") << "\"say \"\"hi\"\"\",x" << QStringList{"say \"hi\"", "x"};
        QTest::newRow("quoted stretch mid-field") << "ab\"c,d\"e,f" << QStringList{"abc,de", "f"};
        QTest::newRow("trailing comma") << "a,b," << QStringList{"a", "b", ""};
        QTest::newRow("unclosed quote runs to the end") << "a,\"b,c" << QStringList{"a", "b,c"};
        QTest::newRow("spaces kept") << " a , b " << QStringList{" a ", " b "};
        QTest::newRow("empty line gives one field") << "" << QStringList{""};
        QTest::newRow("empty quoted field") << "\"\",x" << QStringList{"", "x"};
    }
    void parseCsvRow()
    {
        QFETCH(QString, line);
        QFETCH(QStringList, fields);
        QCOMPARE(AddressBook::parseCsvRow(line), fields);
    }

    void validateAddress_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("valid");

        QTest::newRow("length 9") << "velm1qqqq" << false;
        QTest::newRow("length 10") << "velm1qqqqq" << true;
        QTest::newRow("length 128") << QString("velm1" + QString(123, 'q')) << true;
        QTest::newRow("length 129") << QString("velm1" + QString(124, 'q')) << false;
        QTest::newRow("upper case after the prefix") << "velm1qqqqQ" << false;
        QTest::newRow("letter b") << "velm1qqqqb" << false;
        QTest::newRow("letter i") << "velm1qqqqi" << false;
        QTest::newRow("letter o") << "velm1qqqqo" << false;
        QTest::newRow("digit 1 after the prefix") << "velm1qqqq1" << false;
        QTest::newRow("prefix in upper case") << "VELM1qqqqq" << false;
        QTest::newRow("surrounding spaces") << "  velm1qqqqq \t" << true;
        QTest::newRow("spaces do not count towards the length") << " velm1qqqq " << false;
        QTest::newRow("inner space") << "velm1qq qqq" << false;
        QTest::newRow("all 32 characters") << kAlice << true;
        QTest::newRow("prefix only") << "velm1" << false;
        QTest::newRow("trailing line break inside") << "velm1qqqqq\nx" << false;
        QTest::newRow("empty") << "" << false;
    }
    void validateAddress()
    {
        QFETCH(QString, address);
        QFETCH(bool, valid);
        const AddressBook book;
        QCOMPARE(book.validateAddress(address), valid);
    }

    void missingBookLoadsEmptyAndIsCreatedOnFirstChange()
    {
        const QString file = path("address_book.json");
        AddressBook book;
        QVERIFY(book.load(file));
        QVERIFY(book.listContacts().isEmpty());
        QVERIFY(!QFile::exists(file));

        QVERIFY(book.addContact("Alice", kAlice, "friend"));
        AddressBook reread;
        QVERIFY(reread.load(file));
        const QList<Contact> contacts = reread.listContacts();
        QCOMPARE(contacts.size(), 1);
        QCOMPARE(contacts.at(0).label, QStringLiteral("Alice"));
        QCOMPARE(contacts.at(0).address, kAlice);
        QCOMPARE(contacts.at(0).note, QStringLiteral("friend"));
    }
};

VELMORA_TEST_GUILESS_MAIN(AddressBookTest)
#include "AddressBookTest.moc"
