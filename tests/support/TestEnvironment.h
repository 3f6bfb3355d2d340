#pragma once

#include <QByteArray>
#include <QString>

// A private home for one test program: HOME, XDG_CONFIG_HOME, XDG_DATA_HOME,
// TMPDIR and VELMORA_WALLET_DATA_DIR all point into one fresh temporary folder,
// set before the application object exists, so no test touches the real
// user's settings or files. The folder is removed when the program ends.
namespace TestEnvironment {

struct Options
{
    bool setDataDirVariable = true;
    // The organisation and application named as the wallet names them, so a
    // bare QSettings() in a test reads and writes what the wallet's code does.
    // Off for a test of the code that gives the application its names.
    bool nameApplication = true;

    Options& withoutApplicationName()
    {
        nameApplication = false;
        return *this;
    }
};

// Call before constructing the application object.
void prepare(const Options& options = {});
// Gives the application the wallet's organisation and application names.
void nameApplication();

// The root of the private folder and its parts.
QString root();
QString home();
QString dataDir();   // what VELMORA_WALLET_DATA_DIR names (set or not)
QString tempDir();   // what TMPDIR names

// The stand-in runtime tree and the interpreter every runtime test uses.
QString runtimeRoot();
QString python();

// Sets or unsets a variable for the rest of the test (empty value keeps it set but empty).
void setVar(const char* name, const QByteArray& value);
void unsetVar(const char* name);

} // namespace TestEnvironment

// Like QTEST_MAIN, but prepares the private environment first and names the application.
#define VELMORA_TEST_MAIN_OPTS(TestObject, AppClass, opts)                                                   \
    int main(int argc, char** argv)                                                                          \
    {                                                                                                        \
        const TestEnvironment::Options options = opts;                                                       \
        TestEnvironment::prepare(options);                                                                   \
        AppClass app(argc, argv);                                                                            \
        app.setAttribute(Qt::AA_Use96Dpi, true);                                                             \
        if (options.nameApplication)                                                                         \
            TestEnvironment::nameApplication();                                                              \
        TestObject tc;                                                                                       \
        QTEST_SET_MAIN_SOURCE_PATH                                                                           \
        return QTest::qExec(&tc, argc, argv);                                                                \
    }

#define VELMORA_TEST_MAIN(TestObject) VELMORA_TEST_MAIN_OPTS(TestObject, QApplication, TestEnvironment::Options{})
#define VELMORA_TEST_GUILESS_MAIN(TestObject)                                                                 \
    VELMORA_TEST_MAIN_OPTS(TestObject, QCoreApplication, TestEnvironment::Options{})
