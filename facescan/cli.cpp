/*
 * Turns a command's raw argument bytes into options and positional arguments, and writes its JSON
 * lines to stdout and its error lines to stderr. parse() gives QCommandLineParser decoded text,
 * but puts a placeholder where the parser would misread an argument or decoding would lose bytes,
 * and keeps the real bytes in originals. value() and positional() pass the parser's results
 * through restore(), which swaps the bytes back in. Options must therefore be declared before
 * parse(), and values read after it.
 */
#include "cli.h"

#include <stdio.h>

#include <QFile>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSet>

namespace facescan {
namespace {

// Stands in for an argument that QCommandLineParser must not read as an
// option (a negative number) or whose text would not name its file (bytes
// that are not valid in the locale's encoding): a private-use character, the
// index, a private-use character.
const QChar kStandIn(0xE000);

QString standIn(int index) { return kStandIn + QString::number(index) + kStandIn; }

// Whole numbers only: "-12" matches, while "-1.5" and "-" do not and go to the parser as they are.
bool isNegativeNumber(const QByteArray& bytes)
{
    static const QRegularExpression negative(QStringLiteral("^-[0-9]+$"));
    return negative.match(QString::fromLatin1(bytes)).hasMatch();
}

// Length of the valid UTF-8 sequence at bytes[i], or 0 when none starts there.
int utf8SequenceLength(const QByteArray& bytes, int i)
{
    // Plain char may be signed, which would make bytes from 0x80 up negative and break the range
    // tests below.
    const auto at = [&](int k) { return static_cast<unsigned char>(bytes[k]); };
    const unsigned char lead = at(i);
    int length = 0;
    if (lead < 0x80)
        return 1;
    // 0x80 to 0xBF are continuation bytes, and 0xC0 and 0xC1 could only start overlong forms, so
    // none of them is accepted as a lead.
    if (lead >= 0xC2 && lead <= 0xDF)
        length = 2;
    else if (lead >= 0xE0 && lead <= 0xEF)
        length = 3;
    else if (lead >= 0xF0 && lead <= 0xF4)
        length = 4;
    else
        return 0;
    // A sequence cut off by the end of the array is invalid; testing this first keeps the loop
    // within bounds.
    if (i + length > bytes.size())
        return 0;
    for (int k = 1; k < length; ++k)
        if ((at(i + k) & 0xC0) != 0x80)
            return 0;
    // Overlong forms, surrogates and code points above U+10FFFF.
    const unsigned char second = at(i + 1);
    // For example, ED A0 80 would decode to the surrogate U+D800; its second byte 0xA0 is above
    // 0x9F, so the result is 0.
    if ((lead == 0xE0 && second < 0xA0) || (lead == 0xED && second > 0x9F) || (lead == 0xF0 && second < 0x90) ||
        (lead == 0xF4 && second > 0x8F))
        return 0;
    return length;
}

QString hexByte(unsigned char c) { return QStringLiteral("\\x%1").arg(c, 2, 16, QLatin1Char('0')); }

} // namespace

CommandLine::CommandLine(const char* synopsis) : synopsis(synopsis)
{
    // Makes "-db" mean the option db instead of the two short options d and b.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
}

void CommandLine::addFlag(const QString& name, const QString& description)
{
    parser.addOption(QCommandLineOption(name, description));
}

void CommandLine::addValueOption(const QString& name, const QString& valueName, const QString& description)
{
    parser.addOption(QCommandLineOption(name, description, valueName));
}

void CommandLine::addDatabaseOptions()
{
    addValueOption(QStringLiteral("db"), QStringLiteral("FILE"),
                   QStringLiteral("the face database (default ./FRrecog.db)"));
    addValueOption(QStringLiteral("thumbs"), QStringLiteral("DIR"),
                   QStringLiteral("the face thumbnail folder (default: the database file's name + .thumbs)"));
}

bool CommandLine::parse(const Arguments& arguments, int minPositional, int maxPositional)
{
    originals.clear();
    // The parser takes the first entry as the program name and skips it.
    QStringList texts{QStringLiteral("facescan")};
    for (const QByteArray& bytes : arguments) {
        const QString text = QFile::decodeName(bytes);
        const bool optionLike = bytes.startsWith('-');
        // A plain argument that itself starts with kStandIn is replaced too, so that restore()
        // cannot take it for an index.
        if (isNegativeNumber(bytes) ||
            (!optionLike && (QFile::encodeName(text) != bytes || text.startsWith(kStandIn)))) {
            // The size before the append is the slot these bytes are about to get, so the two
            // lines must stay in this order.
            texts.append(standIn(originals.size()));
            originals.append(bytes);
        } else {
            texts.append(text);
        }
    }
    if (!parser.parse(texts)) {
        usageError(parser.errorText());
        return false;
    }
    QSet<QString> seen;
    // optionNames() lists a name once per occurrence. The parser accepts repeats, and value()
    // would silently use the last one.
    for (const QString& name : parser.optionNames()) {
        if (seen.contains(name)) {
            usageError(QStringLiteral("option '%1' given more than once").arg(name));
            return false;
        }
        seen.insert(name);
    }
    const int count = parser.positionalArguments().size();
    if (count < minPositional || (maxPositional >= 0 && count > maxPositional)) {
        usageError(count < minPositional ? QStringLiteral("too few arguments") : QStringLiteral("too many arguments"));
        return false;
    }
    return true;
}

int CommandLine::usageError(const QString& reason) const
{
    fprintf(stderr, "usage: facescan %s\n", synopsis.constData());
    printError(reason);
    return kExitUsage;
}

bool CommandLine::isSet(const QString& name) const { return parser.isSet(name); }

QString CommandLine::value(const QString& name) const { return restore(parser.value(name)).text; }

QList<Argument> CommandLine::positional() const
{
    QList<Argument> result;
    for (const QString& text : parser.positionalArguments())
        result.append(restore(text));
    return result;
}

Argument CommandLine::restore(const QString& parsed) const
{
    // A lone mark both starts and ends with kStandIn, so the length test requires something
    // between the two.
    if (parsed.size() > 2 && parsed.startsWith(kStandIn) && parsed.endsWith(kStandIn)) {
        bool ok = false;
        const int index = parsed.midRef(1, parsed.size() - 2).toInt(&ok);
        if (ok && index >= 0 && index < originals.size())
            return {QFile::decodeName(originals[index]), originals[index]};
    }
    // For an argument without a leading dash, parse() has checked that this encoding gives back
    // the original bytes.
    return {parsed, QFile::encodeName(parsed)};
}

QString CommandLine::databasePath() const
{
    return isSet(QStringLiteral("db")) ? value(QStringLiteral("db")) : QString::fromLatin1(kDefaultDatabase);
}

QString CommandLine::thumbnailFolder() const
{
    // With only --db faces.db this gives faces.db.thumbs.
    return isSet(QStringLiteral("thumbs")) ? value(QStringLiteral("thumbs"))
                                           : databasePath() + QStringLiteral(".thumbs");
}

void printJson(const QJsonObject& object)
{
    QByteArray line = QJsonDocument(object).toJson(QJsonDocument::Compact);
    line += '\n';
    fwrite(line.constData(), 1, size_t(line.size()), stdout);
    // Stdout to a pipe is normally buffered in blocks; flushing lets a reader get each line as it
    // is printed.
    fflush(stdout);
}

void printError(const QString& message)
{
    QString line;
    line.reserve(message.size());
    // A newline becomes \x0a. Backslashes stay as they are, so text already escaped by
    // quotedPath() is not escaped twice.
    for (const QChar c : message)
        line += (c.unicode() < 0x20 || c.unicode() == 0x7f) ? hexByte(uchar(c.unicode())) : QString(c);
    fprintf(stderr, "facescan: %s\n", line.toUtf8().constData());
}

QString quotedPath(const QByteArray& bytes)
{
    QString out = QStringLiteral("'");
    // Steps one byte after an escape and a whole sequence after valid text: 61 FF C3 A9 gives a,
    // \xff and é.
    for (int i = 0; i < bytes.size();) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        const int length = utf8SequenceLength(bytes, i);
        // Escaping the backslash keeps a name holding a backslash and an n distinct from one
        // holding a newline.
        if (c == '\\' || c == '\'') {
            out += QStringLiteral("\\") + QLatin1Char(char(c));
        } else if (c == '\n') {
            out += QStringLiteral("\\n");
        } else if (c == '\t') {
            out += QStringLiteral("\\t");
        } else if (length == 0 || c < 0x20 || c == 0x7f) {
            out += hexByte(c);
        } else {
            out += QString::fromUtf8(bytes.constData() + i, length);
            i += length;
            continue;
        }
        ++i;
    }
    return out + QLatin1Char('\'');
}

QString quotedPath(const QString& path) { return quotedPath(QFile::encodeName(path)); }

// QRect's right() is left() + width() - 1, so a 5 x 5 rectangle at (10, 20) gives [10, 20, 14,
// 24].
QJsonArray jsonRect(const QRect& rect) { return {rect.left(), rect.top(), rect.right(), rect.bottom()}; }

QJsonArray jsonSize(const QSize& size) { return {size.width(), size.height()}; }

} // namespace facescan
