/*
 * Tests AddressBook and its Contact records: the CSV helpers, the address check, Contact's JSON
 * form, reading and writing contact files as JSON or CSV by suffix, and the book's add, update,
 * remove, replace, import and export operations. Once a path is set by load, each change is saved
 * there and announced through contactAdded, contactUpdated or contactRemoved; when the save fails,
 * the change is undone, nothing is announced and the error signal gives the reason. A book whose
 * file could not be read keeps its list and path, and its next save first copies that file aside.
 * Each test works in a fresh temporary folder; SignalLog records signals in order, and
 * loadThenBlockSaving makes every later save of a book fail.
 */
#include "wallet/AddressBook.h"

#include "TestEnvironment.h"
#include "TestFiles.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

namespace {

// Valid under the book's own check: "velm1" and bech32 characters only.
const QString kAlice = QStringLiteral("velm1qpzry9x8gf2tvdw0s3jn54khce6mua7l");
// Prefix plus 32 copies of one accepted character: valid, of equal length, and distinct, so
// contacts are told apart by address alone.
const QString kBob = QStringLiteral("velm1qqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqq");
const QString kCarol = QStringLiteral("velm1zzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzz");
const QString kDave = QStringLiteral("velm1dddddddddddddddddddddddddddddddddd");
const QString kErin = QStringLiteral("velm1eeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeeee");

// Whole seconds in UTC, so times written to either format and read back compare equal; contact()
// stamps it by default.
const QDateTime kFixedTime(QDate(2024, 1, 2), QTime(3, 4, 5), Qt::UTC);

// Empty bytes when the file cannot be opened, so a missing file and an empty one read the same
// here.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// True only if the file opens and every byte is written.
bool writeAll(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Fields in Contact's order; created time defaults to kFixedTime so round trips compare exactly.
Contact contact(const QString& label, const QString& address, const QString& note = QString(),
                const QDateTime& createdAt = kFixedTime)
{
    return Contact{label, address, note, createdAt};
}

// "label|address|note" per contact: compact enough for table columns.
QStringList summary(const QList<Contact>& contacts)
{
    QStringList lines;
    for (const Contact& c : contacts)
        lines << QStringList{c.label, c.address, c.note}.join(QLatin1Char('|'));
    return lines;
}

// For values the code stamps with the current time: valid, UTC, and between two clock reads taken
// around the call.
bool isNowUtc(const QDateTime& time, const QDateTime& before, const QDateTime& after)
{
    return time.isValid() && time.timeSpec() == Qt::UTC && time >= before && time <= after;
}

// Every signal of the book as one ordered log: "added:<address>",
// "updated:<address>:<label>", "removed:<address>".
class SignalLog : public QObject
{
public:
    // Each lambda uses the log as context object, so its connections end when the log is
    // destroyed; declared after the book, the log goes first.
    explicit SignalLog(AddressBook& book)
    {
        connect(&book, &AddressBook::contactAdded, this,
                [this](const Contact& c) { entries << QStringLiteral("added:") + c.address; });
        connect(&book, &AddressBook::contactUpdated, this, [this](const Contact& c) {
            entries << QStringLiteral("updated:%1:%2").arg(c.address, c.label);
        });
        connect(&book, &AddressBook::contactRemoved, this,
                [this](const QString& address) { entries << QStringLiteral("removed:") + address; });
    }
    QStringList entries;
};

} // namespace

class AddressBookTest : public QObject
{
    Q_OBJECT

    QTemporaryDir* dir = nullptr;

    // Valid only between init and cleanup, while dir points at a live folder.
    QString path(const QString& name) const { return dir->filePath(name); }

    // A book whose file lies under a regular file: every save fails.
    QString unwritableBookPath() const
    {
        // A regular file named blocker: no folder can be created beneath it, so any write under it
        // fails with an Unable to create error naming blocker.
        const QString blocker = path(QStringLiteral("blocker"));
        if (!QFile::exists(blocker))
            writeAll(blocker, "not a folder");
        return blocker + QStringLiteral("/address_book.json");
    }

    QStringList backupsIn(const QString& folder) const
    {
        // Copies made of an unreadable book, sorted by name so two listings compare equal when
        // nothing was added in between.
        return QDir(folder).entryList({QStringLiteral("address_book.json.corrupt.*")}, QDir::Files,
                                      QDir::Name);
    }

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

    // --- pieces of the file formats -------------------------------------

    void parseCsvRow_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<QStringList>("fields");

        // Quotes switch a quoted state on and off anywhere in a line; inside it commas are kept
        // and a doubled quote gives one quote character.
        QTest::newRow("plain") << "a,b,c" << QStringList{"a", "b", "c"};
        QTest::newRow("quoted with comma") << "\"a,b\",c" << QStringList{"a,b", "c"};
        QTest::newRow("doubled quotes") << "\"say \"\"hi\"\"\",x" << QStringList{"say \"hi\"", "x"};
        // Worked: in ab"c,d"e the quote after ab opens, the comma is kept, the quote after d
        // closes, giving abc,de as one field and f as the next.
        QTest::newRow("quoted stretch mid-field") << "ab\"c,d\"e,f" << QStringList{"abc,de", "f"};
        QTest::newRow("trailing comma") << "a,b," << QStringList{"a", "b", ""};
        // A quote never closed keeps the rest of the line as one field, commas and all.
        QTest::newRow("unclosed quote runs to the end") << "a,\"b,c" << QStringList{"a", "b,c"};
        QTest::newRow("spaces kept") << " a , b " << QStringList{" a ", " b "};
        // Splitting always gives at least one field, even for an empty line.
        QTest::newRow("empty line gives one field") << "" << QStringList{""};
        QTest::newRow("empty quoted field") << "\"\",x" << QStringList{"", "x"};
        // Outside quotes, two quotes open and close at once and add nothing, so a""b reads as ab.
        QTest::newRow("doubled quote outside quotes flips twice") << "a\"\"b,c" << QStringList{"ab", "c"};
    }
    void parseCsvRow()
    {
        QFETCH(QString, line);
        QFETCH(QStringList, fields);
        QCOMPARE(AddressBook::parseCsvRow(line), fields);
    }

    void csvField_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("quoted");

        // Every field is wrapped in quotes, even empty and plain text; inner quotes are doubled
        // and commas and line breaks are left inside.
        QTest::newRow("empty") << ""
                               << "\"\"";
        QTest::newRow("plain") << "Alice"
                               << "\"Alice\"";
        QTest::newRow("quotes doubled") << "say \"hi\""
                                        << "\"say \"\"hi\"\"\"";
        QTest::newRow("comma and line break kept") << "a,b\nc"
                                                   << "\"a,b\nc\"";
    }
    void csvField()
    {
        QFETCH(QString, text);
        QFETCH(QString, quoted);
        QCOMPARE(AddressBook::csvField(text), quoted);
        // Each quoted form must parse back to exactly one field equal to the original text.
        QCOMPARE(AddressBook::parseCsvRow(quoted), QStringList{text});
    }

    void validateAddress_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("valid");

        // Length is counted after trimming and must be 10 to 128: velm1qqqqq is 10 and accepted;
        // the prefix plus 123 q is 128 and accepted, plus 124 is 129 and refused.
        QTest::newRow("length 9") << "velm1qqqq" << false;
        QTest::newRow("length 10") << "velm1qqqqq" << true;
        QTest::newRow("length 128") << QString("velm1" + QString(123, 'q')) << true;
        QTest::newRow("length 129") << QString("velm1" + QString(124, 'q')) << false;
        // After the prefix only the 32 bech32 characters pass: no upper case, and no b, i, o or 1.
        QTest::newRow("upper case after the prefix") << "velm1qqqqQ" << false;
        QTest::newRow("letter b") << "velm1qqqqb" << false;
        QTest::newRow("letter i") << "velm1qqqqi" << false;
        QTest::newRow("letter o") << "velm1qqqqo" << false;
        QTest::newRow("digit 1 after the prefix") << "velm1qqqq1" << false;
        // The prefix is compared case-sensitively.
        QTest::newRow("prefix VELM1") << "VELM1qqqqq" << false;
        QTest::newRow("prefix Velm1") << "Velm1qqqqq" << false;
        QTest::newRow("surrounding spaces") << "  velm1qqqqq \t" << true;
        // Trimmed, this is velm1qqqq, 9 characters long, hence refused; white space only helps
        // when the rest is long enough.
        QTest::newRow("spaces do not count towards the length") << " velm1qqqq " << false;
        // White space inside, a line break included, is refused.
        QTest::newRow("inner space") << "velm1qq qqq" << false;
        QTest::newRow("all 32 characters") << kAlice << true;
        QTest::newRow("prefix only") << "velm1" << false;
        QTest::newRow("line break inside") << "velm1qqqqq\nx" << false;
        QTest::newRow("empty") << "" << false;
    }
    void validateAddress()
    {
        QFETCH(QString, address);
        QFETCH(bool, valid);
        // A const book with no file: the check depends on the text alone.
        const AddressBook book;
        QCOMPARE(book.validateAddress(address), valid);
    }

    void contactJson_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("note");
        QTest::addColumn<QDateTime>("createdAt"); // invalid: the current UTC time

        QTest::newRow("all fields")
            << QByteArray(
                   R"({"label":"A","address":"velm1x","note":"n","created_at":"2024-01-02T03:04:05Z"})")
            << "A"
            << "velm1x"
            << "n" << kFixedTime;
        // note is taken when it is a string; otherwise a string under notes fills the note.
        QTest::newRow("notes when note is missing")
            << QByteArray(R"({"notes":"older","created_at":"2024-01-02T03:04:05Z"})") << ""
            << ""
            << "older" << kFixedTime;
        QTest::newRow("notes when note is not a string") << QByteArray(R"({"note":5,"notes":"older"})") << ""
                                                         << ""
                                                         << "older" << QDateTime();
        QTest::newRow("note wins over notes") << QByteArray(R"({"note":"new","notes":"older"})") << ""
                                              << ""
                                              << "new" << QDateTime();
        // Non-string label and address become empty rather than converted.
        QTest::newRow("non-string label and address")
            << QByteArray(R"({"label":1,"address":["velm1x"]})") << ""
            << ""
            << "" << QDateTime();
        // Values are kept exactly as written, spaces included.
        QTest::newRow("nothing trimmed") << QByteArray(R"({"label":" A ","address":" velm1x "})") << " A "
                                         << " velm1x "
                                         << "" << QDateTime();
        // A created_at that is missing, not ISO 8601 or not a string falls back to the current UTC
        // time.
        QTest::newRow("created_at not ISO 8601") << QByteArray(R"({"created_at":"yesterday"})") << ""
                                                 << ""
                                                 << "" << QDateTime();
        QTest::newRow("created_at not a string") << QByteArray(R"({"created_at":1704164645})") << ""
                                                 << ""
                                                 << "" << QDateTime();
        // An offset is converted to UTC: 05:04:05 at +02:00 is 03:04:05 UTC, the same instant as
        // kFixedTime.
        QTest::newRow("created_at with an offset")
            << QByteArray(R"({"created_at":"2024-01-02T05:04:05+02:00"})") << ""
            << ""
            << "" << kFixedTime;
    }
    void contactJson()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, label);
        QFETCH(QString, address);
        QFETCH(QString, note);
        QFETCH(QDateTime, createdAt);

        // before and after bracket the parse for rows where fromJson stamps the current time.
        const QDateTime before = QDateTime::currentDateTimeUtc();
        const Contact c = Contact::fromJson(QJsonDocument::fromJson(json).object());
        const QDateTime after = QDateTime::currentDateTimeUtc();
        QCOMPARE(c.label, label);
        QCOMPARE(c.address, address);
        QCOMPARE(c.note, note);
        if (createdAt.isValid())
            QCOMPARE(c.createdAt, createdAt);
        else
            QVERIFY2(isNowUtc(c.createdAt, before, after), qPrintable(c.createdAt.toString(Qt::ISODate)));
    }

    void contactToJson()
    {
        const QJsonObject written = contact("A", kAlice, "n").toJson();
        // QJsonObject keeps keys sorted, so the four keys come out alphabetically.
        QCOMPARE(written.keys(), (QStringList{"address", "created_at", "label", "note"}));
        QCOMPARE(written.value("created_at").toString(), QStringLiteral("2024-01-02T03:04:05Z"));
        // An invalid time is written as an empty string, still a string value rather than null or
        // a missing key.
        QCOMPARE(Contact().toJson().value("created_at").toString(), QString());
        QVERIFY(Contact().toJson().value("created_at").isString());
        // Milliseconds are dropped: 678 ms later still writes the same second with a Z.
        const QDateTime withMillis = kFixedTime.addMSecs(678);
        QCOMPARE(contact("A", kAlice, "", withMillis).toJson().value("created_at").toString(),
                 QStringLiteral("2024-01-02T03:04:05Z"));
    }

    void defaultContactIsEmpty()
    {
        const Contact c;
        QVERIFY(c.label.isEmpty() && c.address.isEmpty() && c.note.isEmpty());
        QVERIFY(!c.createdAt.isValid());
        // Signals carry contacts by value across queued connections.
        QVERIFY(QMetaType::fromType<Contact>().isValid());
        AddressBook book;
        // Once an AddressBook exists, the type is also known by the name Contact, which lookups by
        // type name need.
        QVERIFY(QMetaType::fromName("Contact").isValid());
    }

    // --- reading ---------------------------------------------------------

    void readJson_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<QStringList>("contacts");
        QTest::addColumn<QString>("errorPattern");

        const QByteArray a = R"({"label":"A","address":"velm1a"})";
        const QByteArray b = R"({"label":"B","address":"velm1b"})";
        // Top-level arrays are read as the contact list itself.
        QTest::newRow("top-level array")
            << "[" + a + "," + b + "]" << true << QStringList{"A|velm1a|", "B|velm1b|"} << "";
        // Array members that are not objects are skipped without counting as an error.
        QTest::newRow("non-objects skipped")
            << "[1," + a + ",\"x\",null,[]]" << true << QStringList{"A|velm1a|"} << "";
        QTest::newRow("contacts member")
            << R"({"version":2,"contacts":[)" + a + "]}" << true << QStringList{"A|velm1a|"} << "";
        // contacts is used when it is an array, even with entries present; entries is used when
        // contacts is not an array.
        QTest::newRow("contacts wins over entries") << R"({"contacts":[)" + a + R"(],"entries":[)" + b + "]}"
                                                    << true << QStringList{"A|velm1a|"} << "";
        QTest::newRow("entries when contacts is a number")
            << R"({"contacts":3,"entries":[)" + b + "]}" << true << QStringList{"B|velm1b|"} << "";
        // {} and {"version":2} read as an empty book, while the layouts after the next comment
        // fail.
        QTest::newRow("empty object") << QByteArray("{}") << true << QStringList{} << "";
        QTest::newRow("object with neither list")
            << QByteArray(R"({"version":2})") << true << QStringList{} << "";
        // Layouts the reader does not know may hold contacts: unreadable, not empty.
        const QString unknown = R"(^Address book JSON has no "contacts" array\.$)";
        QTest::newRow("unknown layout") << R"({"version":3,"items":[)" + a + "]}" << false << QStringList{} << unknown;
        QTest::newRow("contacts as an object")
            << R"({"version":2,"contacts":{"x":)" + a + "}}" << false << QStringList{} << unknown;
        QTest::newRow("contacts as text") << QByteArray(R"({"contacts":"A,velm1a"})") << false << QStringList{}
                                          << unknown;
        // Read as bytes: a CR inside a string stays, for the address check to refuse.
        QTest::newRow("CR inside an address")
            << QByteArray("{\"contacts\":[{\"label\":\"A\",\"address\":\"velm1qq\r2qq\"}]}") << true
            << QStringList{"A|velm1qq\r2qq|"} << "";
        // Text that is not JSON, and an empty file, fail with the parser's message after Invalid
        // JSON:.
        QTest::newRow("garbage") << QByteArray("{not json") << false << QStringList{} << "^Invalid JSON: .+";
        QTest::newRow("empty file") << QByteArray() << false << QStringList{} << "^Invalid JSON: .+";
    }
    void readJson()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, ok);
        QFETCH(QStringList, contacts);
        QFETCH(QString, errorPattern);

        const QString file = path("contacts.json");
        QVERIFY(writeAll(file, json));
        // read is seeded with a stale contact: on success it ends up holding exactly the file's
        // contacts, and on failure it is emptied.
        QList<Contact> read{contact("stale", kBob)};
        QString error;
        QCOMPARE(AddressBook::readContactsFile(file, read, &error), ok);
        QCOMPARE(summary(read), contacts);
        if (ok)
            QVERIFY(error.isEmpty());
        else
            QVERIFY2(QRegularExpression(errorPattern).match(error).hasMatch(), qPrintable(error));
    }

    void readCsv_data()
    {
        QTest::addColumn<QByteArray>("csv");
        QTest::addColumn<QStringList>("contacts");

        // The header is recognised only on the first non-blank row, only with at least three
        // fields whose first three equal label, address and note, ignoring case and quotes but not
        // spaces; any other row is data.
        QTest::newRow("header skipped")
            << QByteArray("label,address,note,created_at\nA,velm1a,n,\n") << QStringList{"A|velm1a|n"};
        QTest::newRow("header in other case, three fields")
            << QByteArray("LABEL,Address,note\nA,velm1a\n") << QStringList{"A|velm1a|"};
        QTest::newRow("quoted header")
            << QByteArray("\"LABEL\",\"Address\",\"note\"\nA,velm1a\n") << QStringList{"A|velm1a|"};
        QTest::newRow("blank lines before the header")
            << QByteArray("\n  \n\t\nlabel,address,note\nA,velm1a\n") << QStringList{"A|velm1a|"};
        // Two fields are not enough for a header, so label|address becomes a contact; checking
        // addresses is left to the book.
        QTest::newRow("two-field header is a data row")
            << QByteArray("label,address\nA,velm1a\n") << QStringList{"label|address|", "A|velm1a|"};
        QTest::newRow("header fields are not trimmed") << QByteArray("label, address,note\nA,velm1a\n")
                                                       << QStringList{"label|address|note", "A|velm1a|"};
        QTest::newRow("header only counts first")
            << QByteArray("A,velm1a\nlabel,address,note\n") << QStringList{"A|velm1a|", "label|address|note"};
        // Rows with a single field are dropped.
        QTest::newRow("one-field lines ignored")
            << QByteArray("label,address,note\nlonely\nA,velm1a\n") << QStringList{"A|velm1a|"};
        // Data fields are trimmed; the fourth is the creation time and anything after it is
        // ignored.
        QTest::newRow("fields trimmed, extra fields ignored")
            << QByteArray("  A , velm1a , n ,2024-01-02T03:04:05Z,extra\n") << QStringList{"A|velm1a|n"};
        // The reader neither validates nor deduplicates: empty fields and repeated rows come
        // through as read, for the book's import to sort out.
        QTest::newRow("empty and repeated values kept")
            << QByteArray(",velm1a\nA,\nA,velm1a\nA,velm1a\n")
            << QStringList{"|velm1a|", "A||", "A|velm1a|", "A|velm1a|"};
        // A CR before LF ends the line and is not kept in the last field.
        QTest::newRow("CR LF line ends") << QByteArray("label,address,note\r\nA,velm1a,n\r\nB,velm1b\r\n")
                                         << QStringList{"A|velm1a|n", "B|velm1b|"};
        QTest::newRow("no final line end") << QByteArray("A,velm1a") << QStringList{"A|velm1a|"};
        // Bytes are decoded as UTF-8.
        QTest::newRow("UTF-8 text") << QByteArray("Zoë,velm1a,café\n") << QStringList{"Zoë|velm1a|café"};

        // Records follow the quotes, so a field may hold line ends.
        QTest::newRow("quoted note across lines")
            << QByteArray("label,address,note\n\"A\",\"velm1a\",\"line one\nline two\",\"\"\nB,velm1b\n")
            << QStringList{"A|velm1a|line one\nline two", "B|velm1b|"};
        // Inside quotes a CR LF pair is stored as a single LF.
        QTest::newRow("CR LF inside quotes becomes LF")
            << QByteArray("A,velm1a,\"one\r\ntwo\"\r\nB,velm1b\r\n")
            << QStringList{"A|velm1a|one\ntwo", "B|velm1b|"};
        // A blank line inside quotes is kept, though blank lines between records are skipped.
        QTest::newRow("blank line inside quotes kept")
            << QByteArray("A,velm1a,\"one\n\ntwo\"\n") << QStringList{"A|velm1a|one\n\ntwo"};
        QTest::newRow("doubled quote does not close") << QByteArray("A,velm1a,\"say \"\"hi\"\"\nthere\"\n")
                                                      << QStringList{"A|velm1a|say \"hi\"\nthere"};
        // Only a quote that opens a field carries a record past its line
        // end; one opened anywhere else in a field ends with its line.
        QTest::newRow("quote mid-field stays on its line") << QByteArray("A,velm1a,27\" monitor\nB,velm1b\n")
                                                           << QStringList{"A|velm1a|27 monitor", "B|velm1b|"};
        QTest::newRow("quote after a leading space stays on its line")
            << QByteArray("A,velm1a, \"one\nB,velm1b\n") << QStringList{"A|velm1a|one", "B|velm1b|"};
        QTest::newRow("quote reopened after a quoted start stays on its line")
            << QByteArray("A,velm1a,\"x\"y\"z\nB,velm1b\n") << QStringList{"A|velm1a|xyz", "B|velm1b|"};
        QTest::newRow("quote mid-field on the last line of a multi-line note")
            << QByteArray("A,velm1a,\"one\ntwo\" 3\"\nB,velm1b\n")
            << QStringList{"A|velm1a|one\ntwo 3", "B|velm1b|"};
        QTest::newRow("multi-line header is still a header")
            << QByteArray("label,address,\"no\nte\"\nA,velm1a\n") << QStringList{"A|velm1a|"};
        // An opening quote that never closes cannot make a record; reading falls back to lines
        // from there, so "B,velm1b parses as one field and is dropped, while C and D read
        // normally.
        QTest::newRow("stray quote at the end reads line by line")
            << QByteArray("A,velm1a\n\"B,velm1b\nC,velm1c\nD,velm1d,x\n")
            << QStringList{"A|velm1a|", "C|velm1c|", "D|velm1d|x"};
        // After a complete multi-line record, the quote before velm1b never closes, so that line
        // alone gives B and velm1b, and C follows on its own line.
        QTest::newRow("stray quote after a multi-line record")
            << QByteArray("A,velm1a,\"one\ntwo\"\nB,\"velm1b\nC,velm1c\n")
            << QStringList{"A|velm1a|one\ntwo", "B|velm1b|", "C|velm1c|"};
    }
    void readCsv()
    {
        QFETCH(QByteArray, csv);
        QFETCH(QStringList, contacts);

        const QString file = path("contacts.csv");
        QVERIFY(writeAll(file, csv));
        QList<Contact> read;
        QString error;
        QVERIFY(AddressBook::readContactsFile(file, read, &error));
        QCOMPARE(summary(read), contacts);
        QVERIFY(error.isEmpty());
    }

    void readCsvCreationTimes()
    {
        const QString file = path("times.csv");
        // One row with a valid time, one with a time that does not parse, one with no fourth
        // field: only the first keeps its own time.
        QVERIFY(writeAll(file, "A,velm1a,,2024-01-02T03:04:05Z\nB,velm1b,,not a time\nC,velm1c\n"));
        const QDateTime before = QDateTime::currentDateTimeUtc();
        QList<Contact> read;
        QVERIFY(AddressBook::readContactsFile(file, read));
        const QDateTime after = QDateTime::currentDateTimeUtc();
        QCOMPARE(read.size(), 3);
        QCOMPARE(read.at(0).createdAt, kFixedTime);
        QVERIFY(isNowUtc(read.at(1).createdAt, before, after));
        QVERIFY(isNowUtc(read.at(2).createdAt, before, after));
    }

    void readFailures()
    {
        // A folder where the file should be cannot be opened for reading.
        const QString folder = path("folder.json");
        QVERIFY(QDir().mkpath(folder));
        QList<Contact> read{contact("stale", kBob)};
        QString error;
        QVERIFY(!AddressBook::readContactsFile(folder, read, &error));
        // The error text names the path exactly as given.
        QCOMPARE(error, QStringLiteral("Unable to open %1 for reading.").arg(folder));
        // The stale contact is gone even though the read failed.
        QVERIFY(read.isEmpty());
        QVERIFY(!AddressBook::readContactsFile(folder, read)); // no error pointer, no text

        // A missing file is an empty list, and is not created.
        read = {contact("stale", kBob)};
        error.clear();
        // A missing file is success with an empty list, not an error, and reading never creates
        // it.
        QVERIFY(AddressBook::readContactsFile(path("missing.json"), read, &error));
        QVERIFY(read.isEmpty());
        QVERIFY(error.isEmpty());
        QVERIFY(!QFile::exists(path("missing.json")));
    }

    // --- writing ---------------------------------------------------------

    void writeJsonBytes()
    {
        const QString empty = path("empty.json");
        QVERIFY(AddressBook::writeContactsFile(empty, {}));
        // JSON output is indented by four spaces, keys sorted, with version 2 after contacts and a
        // final line break; an empty book still writes its contacts array.
        QCOMPARE(readAll(empty), QByteArray("{\n    \"contacts\": [\n    ],\n    \"version\": 2\n}\n"));

        const QString one = path("one.json");
        QVERIFY(AddressBook::writeContactsFile(
            one, {contact("Alice", kAlice, "two\nlines"), contact("B", kBob, "", QDateTime())}));
        const QByteArray expected = "{\n"
                                    "    \"contacts\": [\n"
                                    "        {\n"
                                    "            \"address\": \"velm1qpzry9x8gf2tvdw0s3jn54khce6mua7l\",\n"
                                    "            \"created_at\": \"2024-01-02T03:04:05Z\",\n"
                                    "            \"label\": \"Alice\",\n"
                                    "            \"note\": \"two\\nlines\"\n"
                                    "        },\n"
                                    "        {\n"
                                    "            \"address\": \"velm1qqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqq\",\n"
                                    "            \"created_at\": \"\",\n"
                                    "            \"label\": \"B\",\n"
                                    "            \"note\": \"\"\n"
                                    "        }\n"
                                    "    ],\n"
                                    "    \"version\": 2\n"
                                    "}\n";
        QCOMPARE(readAll(one), expected);
    }

    void writeCsvBytes()
    {
        const QString empty = path("empty.csv");
        QVERIFY(AddressBook::writeContactsFile(empty, {}));
        // The header is written even with no contacts.
        QCOMPARE(readAll(empty), QByteArray("label,address,note,created_at\n"));

        const QString file = path("two.csv");
        // Every field is quoted with inner quotes doubled, the note's line break is written raw
        // inside its quotes, and an invalid time is an empty field.
        QVERIFY(AddressBook::writeContactsFile(
            file, {contact("Zoë, \"Z\"", kAlice, "line one\nline two"), contact("", kBob, "", QDateTime())}));
        QCOMPARE(readAll(file), QByteArray("label,address,note,created_at\n"
                                           "\"Zoë, \"\"Z\"\"\",\"velm1qpzry9x8gf2tvdw0s3jn54khce6mua7l\","
                                           "\"line one\nline two\",\"2024-01-02T03:04:05Z\"\n"
                                           "\"\",\"velm1qqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqq\",\"\",\"\"\n"));
    }

    void formatBySuffix_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("csv");

        // Only the last suffix decides, ignoring case: csv gives CSV, anything else, no suffix
        // included, gives JSON.
        QTest::newRow("csv") << "contacts.csv" << true;
        QTest::newRow("upper-case suffix") << "contacts.CSV" << true;
        QTest::newRow("several dots, csv last") << "contacts.backup.csv" << true;
        QTest::newRow("csv not last") << "contacts.csv.json" << false;
        QTest::newRow("no suffix") << "contacts" << false;
        QTest::newRow("other suffix") << "contacts.txt" << false;
    }
    void formatBySuffix()
    {
        QFETCH(QString, name);
        QFETCH(bool, csv);
        const QString file = path(name);
        const QList<Contact> contacts{contact("A", kAlice, "n")};
        QVERIFY(AddressBook::writeContactsFile(file, contacts));
        QCOMPARE(readAll(file).startsWith("label,address,note,created_at\n"), csv);
        QCOMPARE(readAll(file).startsWith("{\n"), !csv);
        QList<Contact> read;
        // Reading picks the format by the same rule, so each file reads back with its contact and
        // creation time.
        QVERIFY(AddressBook::readContactsFile(file, read));
        QCOMPARE(summary(read), summary(contacts));
        QCOMPARE(read.at(0).createdAt, kFixedTime);
    }

    void roundTrip_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("json") << "round.json";
        QTest::newRow("csv") << "round.csv";
    }
    void roundTrip()
    {
        QFETCH(QString, name);
        // Quotes, commas, a blank line and line breaks inside notes must survive both formats
        // unchanged.
        const QList<Contact> contacts{contact("Quoted \"name\"", kAlice, "a \"quoted\" note, with a comma"),
                                      contact("Multi", kBob, "first line\nsecond line\n\nfourth, \"line\""),
                                      contact("Plain", kCarol, "")};
        const QString file = path(name);
        QVERIFY(AddressBook::writeContactsFile(file, contacts));
        QList<Contact> read;
        QVERIFY(AddressBook::readContactsFile(file, read));
        QCOMPARE(summary(read), summary(contacts));
        for (const Contact& c : read)
            QCOMPARE(c.createdAt, kFixedTime);
    }

    void createsMissingFolders()
    {
        const QString file = path("a/b/c/contacts.json");
        // Missing folders along the path are created before the file is written.
        QVERIFY(AddressBook::writeContactsFile(file, {contact("A", kAlice)}));
        QVERIFY(QFile::exists(file));
    }

    void writeFailures()
    {
        const QString blocked = unwritableBookPath();
        QString error;
        QVERIFY(!AddressBook::writeContactsFile(blocked, {}, &error));
        // The folder cannot be made under a regular file, so the error names that folder.
        QCOMPARE(error, QStringLiteral("Unable to create %1.").arg(QFileInfo(blocked).absolutePath()));

        const QString folder = path("folder.json");
        QVERIFY(QDir().mkpath(folder));
        error.clear();
        // A folder at the file's path cannot be opened for writing and is left in place.
        QVERIFY(!AddressBook::writeContactsFile(folder, {}, &error));
        QCOMPARE(error, QStringLiteral("Unable to open %1 for writing.").arg(folder));
        QVERIFY(QFileInfo(folder).isDir());
        QVERIFY(!AddressBook::writeContactsFile(folder, {})); // no error pointer, no text
    }

    // --- the book --------------------------------------------------------

    void missingBookLoadsEmptyAndIsCreatedOnFirstChange()
    {
        const QString file = path("address_book.json");
        AddressBook book;
        // A missing file loads as an empty book and becomes its path, but nothing is written until
        // the first change.
        QVERIFY(book.load(file));
        QVERIFY(book.listContacts().isEmpty());
        QVERIFY(!QFile::exists(file));

        QVERIFY(book.addContact("Alice", kAlice, "friend"));
        AddressBook reread;
        QVERIFY(reread.load(file));
        QCOMPARE(summary(reread.listContacts()), QStringList{"Alice|" + kAlice + "|friend"});
    }

    void changesStayInMemoryWithoutAFile()
    {
        AddressBook book;
        QVERIFY(book.addContact("Alice", kAlice, ""));
        QVERIFY(book.updateContact(kAlice, "Alicia", "n"));
        QCOMPARE(summary(book.listContacts()), QStringList{"Alicia|" + kAlice + "|n"});
        // Without load the book has no path: changes succeed in memory and no file appears in the
        // folder.
        QVERIFY(QDir(dir->path()).isEmpty());
    }

    void addContact()
    {
        const QString file = path("address_book.json");
        AddressBook book;
        QVERIFY(book.load(file));
        SignalLog log(book);

        // An invalid address is refused with a warning naming it, before any save, so the file is
        // still not created.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Invalid address: \"velm1BAD\"$"));
        QVERIFY(!book.addContact("Bad", "velm1BAD", ""));
        QVERIFY(!QFile::exists(file));

        const QDateTime before = QDateTime::currentDateTimeUtc();
        QVERIFY(book.addContact("Alice", kAlice, "note"));
        const QDateTime after = QDateTime::currentDateTimeUtc();
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression("^Contact already exists: \"" + kAlice + "\"$"));
        // An address already in the book is refused, whatever the new label and note.
        QVERIFY(!book.addContact("Again", kAlice, "other"));
        QVERIFY(book.addContact("Bob", kBob, ""));

        // Only the two successful adds are announced, in call order.
        QCOMPARE(log.entries, (QStringList{"added:" + kAlice, "added:" + kBob}));
        const QList<Contact> contacts = book.listContacts();
        QCOMPARE(summary(contacts), (QStringList{"Alice|" + kAlice + "|note", "Bob|" + kBob + "|"}));
        QVERIFY(isNowUtc(contacts.at(0).createdAt, before, after));
        QList<Contact> onDisk;
        // The file on disk matches the list after each change.
        QVERIFY(AddressBook::readContactsFile(file, onDisk));
        QCOMPARE(summary(onDisk), summary(contacts));
    }

    void updateAndRemove()
    {
        const QString file = path("address_book.json");
        AddressBook book;
        QVERIFY(book.load(file));
        // Filling the book before the log is connected keeps these signals out of the record.
        QVERIFY(book.replaceAllContacts({contact("Alice", kAlice, "n"), contact("Bob", kBob, "")}));
        SignalLog log(book);

        QVERIFY(!book.updateContact(kCarol, "Carol", ""));
        // Addresses match exactly: upper case, or a leading space for removal, finds nothing.
        QVERIFY(!book.updateContact(kAlice.toUpper(), "Upper", "")); // exact match only
        QVERIFY(book.updateContact(kAlice, "Alicia", "new\nnote"));
        // An update with the same values still succeeds and is announced again.
        QVERIFY(book.updateContact(kAlice, "Alicia", "new\nnote")); // announced although unchanged
        QVERIFY(!book.removeContact(kCarol));
        QVERIFY(!book.removeContact(" " + kBob));
        QVERIFY(book.removeContact(kBob));

        QCOMPARE(log.entries, (QStringList{"updated:" + kAlice + ":Alicia", "updated:" + kAlice + ":Alicia",
                                           "removed:" + kBob}));
        const Contact alice = book.getContact(kAlice);
        QCOMPARE(alice.note, QStringLiteral("new\nnote"));
        // Updating keeps the creation time.
        QCOMPARE(alice.createdAt, kFixedTime);
        // getContact gives an empty Contact, with an invalid time, for an unknown address.
        QVERIFY(book.getContact(kBob).address.isEmpty());
        QVERIFY(!book.getContact(kBob).createdAt.isValid());
        QList<Contact> onDisk;
        QVERIFY(AddressBook::readContactsFile(file, onDisk));
        QCOMPARE(summary(onDisk), QStringList{"Alicia|" + kAlice + "|new\nnote"});
    }

    // A change that cannot be written is refused and undone, with the reason:
    // otherwise it would be gone at the next start although the call said yes.
    void failedSaveUndoesTheChange_data()
    {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<bool>("refusedCopy"); // the book is unreadable and cannot be copied aside
        QTest::addColumn<QString>("reasonPattern");

        // A save into the blocked folder fails at folder creation; a save over an unreadable book
        // fails because the folder standing at its path cannot be copied aside first.
        const QString blocked = "^Failed to save address book: Unable to create .*blocked\\.$";
        const QString copy = "^Failed to save address book: the unreadable file .* could not be copied aside\\.$";
        QTest::newRow("add, folder is a file") << "add" << false << blocked;
        QTest::newRow("update, folder is a file") << "update" << false << blocked;
        QTest::newRow("remove, folder is a file") << "remove" << false << blocked;
        QTest::newRow("add, refused copy") << "add" << true << copy;
        QTest::newRow("remove, refused copy") << "remove" << true << copy;
    }
    void failedSaveUndoesTheChange()
    {
        QFETCH(QString, operation);
        QFETCH(bool, refusedCopy);
        QFETCH(QString, reasonPattern);

        AddressBook book;
        if (refusedCopy) {
            // The book holds Alice in memory without a path; the failed load below then keeps that
            // list, remembers the path and marks the file unreadable, so the next save must first
            // copy it aside.
            QVERIFY(book.replaceAllContacts({contact("Alice", kAlice)}));
            // A folder where the book should be: it cannot be read, nor copied.
            QVERIFY(QDir().mkpath(path("address_book.json")));
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Failed to load address book: "));
            QVERIFY(!book.load(path("address_book.json")));
        } else {
            QVERIFY(loadThenBlockSaving(book, {contact("Alice", kAlice)}));
        }
        SignalLog log(book);
        QStringList errors;
        // The error signal must carry the same text errorString returns afterwards.
        connect(&book, &AddressBook::error, this, [&](const QString& text) { errors << text; });

        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Failed to save address book: "));
        if (operation == "add")
            QVERIFY(!book.addContact("Carol", kCarol, ""));
        else if (operation == "update")
            QVERIFY(!book.updateContact(kAlice, "Alicia", "n"));
        else
            QVERIFY(!book.removeContact(kAlice));

        // After a failed save nothing is announced and the list is as it was.
        QVERIFY(log.entries.isEmpty());
        QCOMPARE(summary(book.listContacts()), QStringList{"Alice|" + kAlice + "|"});
        QCOMPARE(errors.size(), 1);
        QVERIFY2(QRegularExpression(reasonPattern).match(errors.at(0)).hasMatch(), qPrintable(errors.at(0)));
        QCOMPARE(book.errorString(), errors.at(0));
        // The folder at the book's path is left in place.
        if (refusedCopy)
            QVERIFY(QFileInfo(path("address_book.json")).isDir());
    }

    // The book's file is replaced, never written through a link planted at
    // its name.
    void saveReplacesAPlantedLink()
    {
        const QString victim = path("victim.txt");
        const QByteArray victimBytes = "{\"contacts\": []}\n";
        // The link target holds a valid empty book, so the load through the link succeeds.
        QVERIFY(writeAll(victim, victimBytes));
        const QString bookFile = path("address_book.json");
        QVERIFY(QFile::link(victim, bookFile));
        AddressBook book;
        QVERIFY(book.load(bookFile));
        QVERIFY(book.addContact("Alice", kAlice, ""));
        // Saving puts a new file at the book's path instead of writing through the link: the
        // target keeps its bytes and the path is no longer a link.
        QCOMPARE(readAll(victim), victimBytes);
        QVERIFY(!QFileInfo(bookFile).isSymLink());
        QList<Contact> onDisk;
        QVERIFY(AddressBook::readContactsFile(bookFile, onDisk));
        QCOMPARE(summary(onDisk), QStringList{"Alice|" + kAlice + "|"});
    }

    void listContacts_data()
    {
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QStringList>("labels");

        // The filter is a substring match on label, address and note, ignoring case, untrimmed,
        // keeping book order.
        QTest::newRow("empty filter gives all") << "" << QStringList{"Alice", "Bob", "Carol"};
        QTest::newRow("label, any case") << "aLiCe" << QStringList{"Alice"};
        QTest::newRow("address") << "zzzz" << QStringList{"Carol"};
        QTest::newRow("note") << "SHOP" << QStringList{"Bob"};
        // o matches Bob and Carol by label; kAlice cannot contain it since o is not an accepted
        // address character.
        QTest::newRow("several, in book order") << "o" << QStringList{"Bob", "Carol"};
        QTest::newRow("filter not trimmed") << " alice" << QStringList{};
        QTest::newRow("space in a note") << "the shop" << QStringList{"Bob"};
        QTest::newRow("no match") << "nobody" << QStringList{};
    }
    void listContacts()
    {
        QFETCH(QString, filter);
        QFETCH(QStringList, labels);
        AddressBook book;
        QVERIFY(book.replaceAllContacts({contact("Alice", kAlice, "friend"),
                                         contact("Bob", kBob, "at the shop"), contact("Carol", kCarol, "")}));
        QStringList found;
        for (const Contact& c : book.listContacts(filter))
            found << c.label;
        QCOMPARE(found, labels);
    }

    // --- import, replace, export -------------------------------------------

    void import_data()
    {
        QTest::addColumn<QByteArray>("csv");
        QTest::addColumn<bool>("replace");
        QTest::addColumn<int>("imported");
        QTest::addColumn<int>("skipped");
        QTest::addColumn<QStringList>("contacts");

        // The book holds "Alice|kAlice|friend" before each row.
        const QString alice = "Alice|" + kAlice + "|friend";
        // Merge appends the file's new contacts after the book's, in file order; imported and
        // skipped count the rows taken and refused.
        QTest::newRow("merge appends in file order")
            << ("Carol," + kCarol + ",c\nBob," + kBob + ",b\n").toUtf8() << false << 2 << 0
            << QStringList{alice, "Carol|" + kCarol + "|c", "Bob|" + kBob + "|b"};
        // In merge mode an address the book already has is skipped, keeping the book's label and
        // note.
        QTest::newRow("merge keeps the book's contact")
            << ("Other," + kAlice + ",other\nBob," + kBob + "\n").toUtf8() << false << 1 << 1
            << QStringList{alice, "Bob|" + kBob + "|"};
        // Replace drops the book first, so the same address is taken from the file.
        QTest::newRow("replace drops the book")
            << ("Other," + kAlice + ",other\nBob," + kBob + "\n").toUtf8() << true << 2 << 0
            << QStringList{"Other|" + kAlice + "|other", "Bob|" + kBob + "|"};
        // Addresses are trimmed before comparing, so the second kBob row is a repeat: 1 imported,
        // 1 skipped, first row kept.
        QTest::newRow("same address twice: first wins")
            << ("Bob," + kBob + ",first\nBobby,  " + kBob + " ,second\n").toUtf8() << true << 1 << 1
            << QStringList{"Bob|" + kBob + "|first"};
        // A label of spaces and an empty address both trim to empty: two skipped.
        QTest::newRow("empty label or address skipped")
            << (" ," + kBob + "\nCarol, \nCarol," + kCarol + "\n").toUtf8() << true << 1 << 2
            << QStringList{"Carol|" + kCarol + "|"};
        // Upper case, too short, and the word address all fail the check: three skipped.
        // label,address is data here because it is not the first row.
        QTest::newRow("invalid addresses skipped")
            << ("Upper,VELM1QQQQQQ\nShort,velm1qqqq\nlabel,address\nCarol," + kCarol + "\n").toUtf8() << false
            << 1 << 3 << QStringList{alice, "Carol|" + kCarol + "|"};
        QTest::newRow("values trimmed") << ("  Bob  ,  " + kBob + "  ,  note  \n").toUtf8() << false << 1 << 0
                                        << QStringList{alice, "Bob|" + kBob + "|note"};
        // Inch marks in unquoted notes: each row stays a contact of its own.
        QTest::newRow("stray quotes in unquoted notes")
            << ("Alice," + kAlice + ",27\" monitor seller\nBob," + kBob + "\nCarol," + kCarol + "\nDave," +
                kDave + ",6\" tablet\nErin," + kErin + "\n")
                   .toUtf8()
            << true << 5 << 0
            << QStringList{"Alice|" + kAlice + "|27 monitor seller", "Bob|" + kBob + "|",
                           "Carol|" + kCarol + "|", "Dave|" + kDave + "|6 tablet", "Erin|" + kErin + "|"};
        // A merge with nothing usable still succeeds and leaves the book as it was; only replace
        // treats this as a failure.
        QTest::newRow("nothing usable in merge mode changes nothing")
            << QByteArray("Upper,VELM1QQQQQQ\n") << false << 0 << 1 << QStringList{alice};
    }
    void import()
    {
        QFETCH(QByteArray, csv);
        QFETCH(bool, replace);
        QFETCH(int, imported);
        QFETCH(int, skipped);
        QFETCH(QStringList, contacts);

        const QString bookFile = path("address_book.json");
        AddressBook book;
        QVERIFY(book.load(bookFile));
        QVERIFY(book.addContact("Alice", kAlice, "friend"));
        const QString source = path("import.csv");
        QVERIFY(writeAll(source, csv));

        // importFromFile saves the book, so the file on disk must match the list too.
        const AddressBook::ImportResult result = book.importFromFile(source, replace);
        QVERIFY2(result.success, qPrintable(result.error));
        QVERIFY(result.error.isEmpty());
        QCOMPARE(result.imported, imported);
        QCOMPARE(result.skipped, skipped);
        QCOMPARE(summary(book.listContacts()), contacts);
        QList<Contact> onDisk;
        QVERIFY(AddressBook::readContactsFile(bookFile, onDisk));
        QCOMPARE(summary(onDisk), contacts);
    }

    void importAsksTheValidator()
    {
        AddressBook book;
        QVERIFY(book.replaceAllContacts({contact("Alice", kAlice)}));
        const QString source = path("import.json");
        // Only the validator decides: "nonsense" passes it, kCarol does not.
        QJsonArray rows;
        // Rows: Alice padded with spaces, nonsense twice, kCarol, kBob with an empty label, and B
        // with kBob.
        for (const auto& [label, address] : {std::pair<QString, QString>{"A", "  " + kAlice + " "},
                                             {"N", "nonsense"},
                                             {"N2", "nonsense"},
                                             {"C", kCarol},
                                             {"", kBob},
                                             {"B", kBob}})
            rows.append(
                QJsonObject{{"label", label}, {"address", address}, {"created_at", "2020-05-06T07:08:09Z"}});
        QVERIFY(writeAll(source, QJsonDocument(rows).toJson()));

        QStringList asked;
        // The validator given here decides alone, so nonsense passes and kCarol is refused.
        const auto result = book.importFromFile(source, false, [&asked](const QString& address) {
            asked << address;
            return address != kCarol;
        });
        QVERIFY(result.success);
        // Trimmed, once per distinct address with a label, and also for an
        // address the book already holds.
        QCOMPARE(asked, (QStringList{kAlice, "nonsense", kCarol, kBob}));
        // Worked: N and B are imported; A (already held), N2 (repeated address), C (refused) and
        // the empty label are skipped, giving 2 and 4.
        QCOMPARE(result.imported, 2);
        QCOMPARE(result.skipped, 4);
        const QList<Contact> contacts = book.listContacts();
        QCOMPARE(summary(contacts), (QStringList{"Alice|" + kAlice + "|", "N|nonsense|", "B|" + kBob + "|"}));
        // A created_at in the file is kept.
        QCOMPARE(contacts.at(1).createdAt, QDateTime(QDate(2020, 5, 6), QTime(7, 8, 9), Qt::UTC));
    }

    void replaceImportSignalOrder()
    {
        const QString bookFile = path("address_book.json");
        AddressBook book;
        QVERIFY(book.load(bookFile));
        QVERIFY(book.replaceAllContacts({contact("Alice", kAlice), contact("Bob", kBob)}));
        const QString source = path("import.json");
        QVERIFY(
            AddressBook::writeContactsFile(source, {contact("Carol", kCarol), contact("Alicia", kAlice)}));
        SignalLog log(book);

        // Replace announces in three passes: removals for addresses gone, updates for kept
        // addresses whose label changed, then additions; the list takes the file's order.
        const auto result = book.importFromFile(source, true);
        QVERIFY(result.success);
        QCOMPARE(result.imported, 2);
        QCOMPARE(log.entries,
                 (QStringList{"removed:" + kBob, "updated:" + kAlice + ":Alicia", "added:" + kCarol}));
        QCOMPARE(summary(book.listContacts()),
                 (QStringList{"Carol|" + kCarol + "|", "Alicia|" + kAlice + "|"}));
    }

    void failedSaveInsideImportChangesNothing_data()
    {
        QTest::addColumn<bool>("replace");
        QTest::newRow("merge") << false;
        QTest::newRow("replace") << true;
    }
    void failedSaveInsideImportChangesNothing()
    {
        QFETCH(bool, replace);
        AddressBook book;
        // Every save of this book now fails.
        QVERIFY(loadThenBlockSaving(book, {contact("Alice", kAlice, "n")}));
        const QString source = path("import.csv");
        QVERIFY(writeAll(source, ("Bob," + kBob + "\nOther," + kAlice + "\n").toUtf8()));
        SignalLog log(book);

        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Failed to save address book: "));
        const auto result = book.importFromFile(source, replace);
        QVERIFY(!result.success);
        // A failed save undoes the whole import: fixed error text, zero counts, no signals, the
        // old list.
        QCOMPARE(result.error, QStringLiteral("Failed to persist imported contacts."));
        QCOMPARE(result.imported, 0);
        QCOMPARE(result.skipped, 0);
        QVERIFY(log.entries.isEmpty());
        QCOMPARE(summary(book.listContacts()), QStringList{"Alice|" + kAlice + "|n"});
    }

    void importReadFailures_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("content"); // null: no file at all
        QTest::addColumn<bool>("replace");
        QTest::addColumn<QString>("errorPattern");

        QTest::newRow("missing file, merge")
            << "missing.json" << QByteArray() << false << "^Unable to open .*/missing\\.json for reading\\.$";
        QTest::newRow("missing file, replace")
            << "missing.csv" << QByteArray() << true << "^Unable to open .*/missing\\.csv for reading\\.$";
        // JSON that does not parse fails with the parser's message.
        QTest::newRow("garbage JSON") << "bad.json" << QByteArray("[{") << true << "^Invalid JSON: ";
        // A replace with nothing usable would empty the book.
        const QString none = "^No contacts found in .*/%1\\.$";
        QTest::newRow("empty CSV, replace") << "empty.csv" << QByteArray("") << true << none.arg("empty\\.csv");
        QTest::newRow("empty object, replace") << "empty.json" << QByteArray("{}") << true
                                               << none.arg("empty\\.json");
        QTest::newRow("semicolon CSV, replace")
            << "semi.csv" << ("Bob;" + kBob + ";note\n").toUtf8() << true << none.arg("semi\\.csv");
        // The size is given explicitly so the embedded zero bytes stay in the data.
        QTest::newRow("binary file, replace") << "blob.csv" << QByteArray("\x89PNG\r\n\x1a\n\0\0,\xff\xfe\x01,", 16)
                                              << true << none.arg("blob\\.csv");
        QTest::newRow("invalid addresses only, replace")
            << "bad.csv" << QByteArray("A,velm1BAD\nB,velm1\n") << true << none.arg("bad\\.csv");
        // The CR keeps the only address from passing the check, so nothing is usable.
        QTest::newRow("CR inside the only address, replace")
            << "cr.json" << QByteArray("[{\"label\":\"A\",\"address\":\"velm1qqqqq\rqqqqq\"}]") << true
            << none.arg("cr\\.json");
        // The reader's error for an unknown layout is passed through as the import's error.
        QTest::newRow("unknown JSON layout, replace")
            << "items.json" << QByteArray(R"({"version":3,"items":[{"label":"B","address":"velm1qqqqqqqqqq"}]})")
            << true << R"(^Address book JSON has no "contacts" array\.$)";
    }
    void importReadFailures()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, content);
        QFETCH(bool, replace);
        QFETCH(QString, errorPattern);

        const QString bookFile = path("address_book.json");
        AddressBook book;
        QVERIFY(book.load(bookFile));
        QVERIFY(book.addContact("Alice", kAlice, ""));
        // Captured so the test can prove a failed import leaves the book file byte for byte as it
        // was.
        const QByteArray before = readAll(bookFile);
        const QString source = path(name);
        if (!content.isNull())
            QVERIFY(writeAll(source, content));
        SignalLog log(book);

        const auto result = book.importFromFile(source, replace);
        QVERIFY(!result.success);
        QVERIFY2(QRegularExpression(errorPattern).match(result.error).hasMatch(), qPrintable(result.error));
        QCOMPARE(result.imported, 0);
        QCOMPARE(result.skipped, 0);
        QVERIFY(log.entries.isEmpty());
        QCOMPARE(summary(book.listContacts()), QStringList{"Alice|" + kAlice + "|"});
        QCOMPARE(readAll(bookFile), before);
        // A failed import never creates the missing source.
        QCOMPARE(QFile::exists(source), !content.isNull());
    }

    void replaceAllContacts()
    {
        AddressBook book;
        QVERIFY(book.replaceAllContacts({contact("Alice", kAlice, "n"), contact("Bob", kBob, "b")}));
        SignalLog log(book);

        // A new time alone announces nothing; a repeated address is one entry,
        // the later one, for the signals, while the list is taken as given.
        QVERIFY(book.replaceAllContacts({contact("Alice", kAlice, "n", kFixedTime.addDays(1)),
                                         contact("Bob", kBob, "b"), contact("Robert", kBob, "b"),
                                         contact("Carol", kCarol, "c")}));
        // Worked: Alice only got a new time, so nothing; kBob is announced once as Robert, the
        // later entry; Carol is added. The list still holds all four.
        QCOMPARE(log.entries, (QStringList{"updated:" + kBob + ":Robert", "added:" + kCarol}));
        QCOMPARE(book.listContacts().size(), 4);

        log.entries.clear();
        QVERIFY(book.replaceAllContacts({}));
        // Emptying the book announces every removal, in book order.
        QCOMPARE(log.entries, (QStringList{"removed:" + kAlice, "removed:" + kBob, "removed:" + kCarol}));
    }

    void failedReplaceRestoresAndStaysSilent()
    {
        AddressBook book;
        QVERIFY(loadThenBlockSaving(book, {contact("Alice", kAlice)}));
        SignalLog log(book);
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Failed to save address book: "));
        // A failed replace restores the old list and announces nothing.
        QVERIFY(!book.replaceAllContacts({contact("Bob", kBob)}));
        QVERIFY(log.entries.isEmpty());
        QCOMPARE(summary(book.listContacts()), QStringList{"Alice|" + kAlice + "|"});
    }

    void exportToFile_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("json") << "export.json";
        QTest::newRow("csv") << "export.CSV";
    }
    void exportToFile()
    {
        QFETCH(QString, name);
        const QString bookFile = path("address_book.json");
        AddressBook book;
        QVERIFY(book.load(bookFile));
        QVERIFY(book.replaceAllContacts({contact("Alice", kAlice, "one\ntwo"), contact("Bob", kBob, "")}));

        const QString target = path(name);
        const AddressBook::ExportResult result = book.exportToFile(target);
        QVERIFY(result.success);
        // count is the number of contacts written.
        QCOMPARE(result.count, 2);
        QVERIFY(result.error.isEmpty());

        // The export reads back whole (also the multi-line note in CSV), and
        // the book still saves to its own file.
        AddressBook other;
        QVERIFY(other.load(path("other.json")));
        // Reading the export into another book with replace gives the same list, the multi-line
        // note included in CSV.
        const auto imported = other.importFromFile(target, true);
        QVERIFY(imported.success);
        QCOMPARE(imported.imported, 2);
        QCOMPARE(summary(other.listContacts()), summary(book.listContacts()));
        const QByteArray exported = readAll(target);
        // The export does not become the book's path: a later change writes the book file and
        // leaves the export untouched.
        QVERIFY(book.addContact("Carol", kCarol, ""));
        QCOMPARE(readAll(target), exported);
        QList<Contact> onDisk;
        QVERIFY(AddressBook::readContactsFile(bookFile, onDisk));
        QCOMPARE(onDisk.size(), 3);
    }

    // The book's own file holds the user's contacts and notes: the owner's
    // alone, whatever the umask gives and whatever mode it had. An export
    // is the user's to share and keeps the usual mode.
    void fileModes_data()
    {
        QTest::addColumn<bool>("isExport");
        QTest::addColumn<int>("modeBefore"); // -1: no file yet
        QTest::addColumn<bool>("folderMissing");
        QTest::addColumn<int>("fileMode");
        QTest::addColumn<int>("folderMode"); // -1: not checked
        // With umask 022 a plain new file would be 0644: the book file is 0600 even over an older
        // 0644 file, with a folder made for it at 0700; exports follow the umask, and an existing
        // export keeps its mode.
        QTest::newRow("new book") << false << -1 << false << 0600 << -1;
        QTest::newRow("book written before as 0644") << false << 0644 << false << 0600 << -1;
        QTest::newRow("book in a folder that is made") << false << -1 << true << 0600 << 0700;
        QTest::newRow("new export") << true << -1 << false << 0644 << -1;
        QTest::newRow("export over a 0640 file") << true << 0640 << false << 0640 << -1;
    }
    void fileModes()
    {
        QFETCH(bool, isExport);
        QFETCH(int, modeBefore);
        QFETCH(bool, folderMissing);
        QFETCH(int, fileMode);
        QFETCH(int, folderMode);
        const QString folder = folderMissing ? path("data/new") : dir->path();
        const QString file = QDir(folder).filePath(isExport ? "export.json" : "address_book.json");
        if (modeBefore >= 0) {
            // An existing file is written first, then given modeBefore with chmod.
            QVERIFY(AddressBook::writeContactsFile(file, {}));
            QCOMPARE(::chmod(QFile::encodeName(file).constData(), mode_t(modeBefore)), 0);
        }
        // umask returns the previous mask, restored right after writing so the rest of the run
        // keeps it.
        const mode_t umask = ::umask(022);
        AddressBook book;
        bool written = false;
        if (isExport) {
            written = book.replaceAllContacts({contact("Alice", kAlice, "private note")}) &&
                      book.exportToFile(file).success;
        } else {
            written = book.load(file) && book.addContact("Alice", kAlice, "private note");
        }
        ::umask(umask);
        QVERIFY(written);
        QCOMPARE(TestFiles::modeOf(file), fileMode);
        if (folderMode >= 0)
            QCOMPARE(TestFiles::modeOf(folder), folderMode);
    }

    void exportFailure()
    {
        AddressBook book;
        QVERIFY(book.replaceAllContacts({contact("Alice", kAlice)}));
        const QString blocked = unwritableBookPath();
        const AddressBook::ExportResult result = book.exportToFile(blocked);
        QVERIFY(!result.success);
        QCOMPARE(result.count, 0);
        // On failure the count is zero and the error names the folder that could not be made.
        QCOMPARE(result.error, QStringLiteral("Unable to create %1.").arg(QFileInfo(blocked).absolutePath()));
    }

    // --- an unreadable book file ------------------------------------------

    void failedLoadKeepsListAndPath()
    {
        AddressBook book;
        QVERIFY(book.replaceAllContacts({contact("Alice", kAlice)}));
        const QString bad = path("address_book.json");
        QVERIFY(writeAll(bad, "{broken"));

        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression("^Failed to load address book: \"Invalid JSON: .*\"$"));
        // A failed load keeps the list in memory and remembers the path.
        QVERIFY(!book.load(bad));
        QCOMPARE(summary(book.listContacts()), QStringList{"Alice|" + kAlice + "|"});

        // The path is remembered: the next change goes there.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("copied it to"));
        // The save copies the unreadable file aside, with a warning naming the copy, then writes
        // the list to the remembered path.
        QVERIFY(book.addContact("Bob", kBob, ""));
        QList<Contact> onDisk;
        QVERIFY(AddressBook::readContactsFile(bad, onDisk));
        QCOMPARE(summary(onDisk), (QStringList{"Alice|" + kAlice + "|", "Bob|" + kBob + "|"}));
    }

    void unreadableBookIsCopiedAsideOnce_data()
    {
        QTest::addColumn<QByteArray>("broken");
        // Three kinds of unreadable book: JSON cut short, an unknown layout, and contacts as an
        // object.
        QTest::newRow("broken JSON") << QByteArray("{\"contacts\": [ {\"label\": \"precious\"");
        QTest::newRow("unknown layout")
            << QByteArray(R"({"version":3,"items":[{"label":"precious","address":"velm1qqqqqqqqqq"}]})");
        QTest::newRow("contacts as an object")
            << QByteArray(R"({"contacts":{"precious":{"address":"velm1qqqqqqqqqq"}}})");
    }
    void unreadableBookIsCopiedAsideOnce()
    {
        QFETCH(QByteArray, broken);
        const QString bookFile = path("address_book.json");
        QVERIFY(writeAll(bookFile, broken));
        AddressBook book;
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Failed to load address book: "));
        QVERIFY(!book.load(bookFile));
        QVERIFY(backupsIn(dir->path()).isEmpty()); // nothing happens until a save

        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("address_book\\.json\\.corrupt\\."));
        QVERIFY(book.addContact("Alice", kAlice, ""));
        const QStringList backups = backupsIn(dir->path());
        QCOMPARE(backups.size(), 1);
        // Name: the book's name, .corrupt., a UTC timestamp in basic ISO form ending in Z, an
        // optional dash with three digits, then .bak.
        QVERIFY2(QRegularExpression("^address_book\\.json\\.corrupt\\.\\d{8}T\\d{6}Z(-\\d{3})?\\.bak$")
                     .match(backups.at(0))
                     .hasMatch(),
                 qPrintable(backups.at(0)));
        // The copy holds the unreadable bytes exactly and is the owner's alone, mode 0600.
        QCOMPARE(readAll(path(backups.at(0))), broken);
        QCOMPARE(TestFiles::modeOf(path(backups.at(0))), 0600);

        // The copy is made once; later changes only write the book.
        QVERIFY(book.addContact("Bob", kBob, ""));
        QCOMPARE(backupsIn(dir->path()), backups);
        QList<Contact> onDisk;
        QVERIFY(AddressBook::readContactsFile(bookFile, onDisk));
        QCOMPARE(onDisk.size(), 2);
    }

    void twoUnreadableBooksGiveTwoCopies()
    {
        const QString bookFile = path("address_book.json");
        AddressBook book;
        // Each round makes the file unreadable again and reloads it, so each save copies aside
        // once more; both copies must survive with their own contents, even when made within one
        // second.
        for (const QByteArray& broken : {QByteArray("first {"), QByteArray("second {")}) {
            QVERIFY(writeAll(bookFile, broken));
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Failed to load address book: "));
            QVERIFY(!book.load(bookFile));
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression("address_book\\.json\\.corrupt\\."));
            QVERIFY(book.replaceAllContacts({contact("Alice", kAlice)}));
        }
        const QStringList backups = backupsIn(dir->path());
        QCOMPARE(backups.size(), 2);
        // A set, since the test does not rely on which copy sorts first.
        QSet<QByteArray> contents{readAll(path(backups.at(0))), readAll(path(backups.at(1)))};
        QCOMPARE(contents, (QSet<QByteArray>{"first {", "second {"}));
    }

    void successfulLoadClearsTheMark()
    {
        const QString bookFile = path("address_book.json");
        QVERIFY(writeAll(bookFile, "not json"));
        AddressBook book;
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Failed to load address book: "));
        QVERIFY(!book.load(bookFile));
        QVERIFY(AddressBook::writeContactsFile(bookFile, {contact("Alice", kAlice)}));
        // A later successful load of the same path clears the unreadable mark, so no copy is made.
        QVERIFY(book.load(bookFile));
        QVERIFY(book.addContact("Bob", kBob, ""));
        QVERIFY(backupsIn(dir->path()).isEmpty());
    }

    void vanishedUnreadableBookNeedsNoCopy()
    {
        const QString bookFile = path("address_book.json");
        QVERIFY(writeAll(bookFile, "not json"));
        AddressBook book;
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Failed to load address book: "));
        QVERIFY(!book.load(bookFile));
        QVERIFY(QFile::remove(bookFile));
        // If the unreadable file is gone by save time there is nothing to copy, and the book is
        // simply written.
        QVERIFY(book.addContact("Alice", kAlice, ""));
        QVERIFY(backupsIn(dir->path()).isEmpty());
        QVERIFY(QFile::exists(bookFile));
    }

    void saveElsewhereLeavesTheUnreadableBook()
    {
        const QString bookFile = path("address_book.json");
        QVERIFY(writeAll(bookFile, "not json"));
        AddressBook book;
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("^Failed to load address book: "));
        QVERIFY(!book.load(bookFile));
        // Saving to another path neither copies nor touches the unreadable file.
        QVERIFY(book.save(path("elsewhere.json")));
        QVERIFY(backupsIn(dir->path()).isEmpty());
        QCOMPARE(readAll(bookFile), QByteArray("not json"));
    }

private:
    // Loads a book file holding the given contacts, then puts a regular file
    // where its folder was, so that every later save fails.
    bool loadThenBlockSaving(AddressBook& book, const QList<Contact>& contacts)
    {
        const QString folder = path(QStringLiteral("blocked"));
        const QString file = folder + QStringLiteral("/address_book.json");
        if (!AddressBook::writeContactsFile(file, contacts) || !book.load(file))
            return false;
        // Fails when the loaded list differs, so a test never proceeds with a book that did not
        // load as given.
        if (summary(book.listContacts()) != summary(contacts))
            return false;
        // Both the removal and the replacing file must succeed; the book keeps its path into a
        // folder that can no longer be created.
        return QDir(folder).removeRecursively() && writeAll(folder, "now a file");
    }
};

VELMORA_TEST_GUILESS_MAIN(AddressBookTest)
#include "AddressBookTest.moc"
