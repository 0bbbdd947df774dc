// The frame every facescan command runs in: its command line (parsed with
// QCommandLineParser), its output (one compact JSON document per line) and
// its error lines.
//
// A command is one source file with a function `int runX(const Arguments&)`
// and one entry in main.cpp's table. It builds a CommandLine, declares its
// options, parses, and returns kExitOk, kExitFailed (anything failed) or
// kExitUsage (the command line was wrong).
#ifndef FACESCAN_CLI_H
#define FACESCAN_CLI_H

#include <QByteArray>
#include <QCommandLineParser>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>

namespace facescan {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// The database file used when --db is not given.
constexpr const char* kDefaultDatabase = "./FRrecog.db";

// The arguments after the command name, as the bytes the process was given.
using Arguments = QList<QByteArray>;

// One argument: its text (QFile::decodeName of its bytes) for output, and its
// bytes for opening the file it names. The two differ when the bytes are not
// valid in the locale's encoding: the text then cannot name the file, the
// bytes still can.
struct Argument {
    QString text;
    QByteArray bytes;
};

class CommandLine
{
public:
    // synopsis: the command's usage after "facescan ", such as
    // "detect [--features] IMAGE...".
    explicit CommandLine(const char* synopsis);

    // A flag without a value.
    void addFlag(const QString& name, const QString& description);
    // An option with one value, such as --db FILE.
    void addValueOption(const QString& name, const QString& valueName, const QString& description);
    // --db FILE and --thumbs DIR, the options of every command on the database.
    void addDatabaseOptions();

    // Parses; on a usage error (an unknown or repeated option, a missing
    // value, a positional count outside [minPositional, maxPositional]; -1 no
    // upper bound) prints the usage and the reason on stderr and returns
    // false. Arguments that look like negative numbers are positional.
    bool parse(const Arguments& arguments, int minPositional, int maxPositional = -1);
    // Prints the usage with a reason; returns kExitUsage.
    int usageError(const QString& reason) const;

    bool isSet(const QString& name) const;
    QString value(const QString& name) const;
    QList<Argument> positional() const;

    // --db, or ./FRrecog.db.
    QString databasePath() const;
    // --thumbs, or the database file's name with ".thumbs" appended.
    QString thumbnailFolder() const;

private:
    Argument restore(const QString& parsed) const;

    QByteArray synopsis;
    QCommandLineParser parser;
    QList<QByteArray> originals;  // the arguments that parse() stood in for
};

// One JSON line on stdout (compact), flushed.
void printJson(const QJsonObject& object);
// "facescan: MESSAGE" on stderr; control characters in the message are
// escaped, so the message stays on one line.
void printError(const QString& message);

// A path for an error line, in single quotes: printable text as it is,
// backslash, quote, control characters and bytes that are not UTF-8 escaped
// (\\, \', \n, \t, \xNN), so that no name can split or fake a line.
QString quotedPath(const QByteArray& bytes);
QString quotedPath(const QString& path);
inline QString quotedPath(const Argument& argument) { return quotedPath(argument.bytes); }

// [x1, y1, x2, y2] of an inclusive rectangle; [w, h] of a size.
QJsonArray jsonRect(const QRect& rect);
QJsonArray jsonSize(const QSize& size);

} // namespace facescan

#endif
