// Minimal JSON output helpers for facescan's one-line records.
#ifndef FACESCAN_JSON_H
#define FACESCAN_JSON_H

#include <QByteArray>
#include <QString>

namespace facescan {

// A JSON string literal (with quotes) of `text`, UTF-8 encoded.
inline QByteArray jsonString(const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    QByteArray out;
    out.reserve(utf8.size() + 2);
    out += '"';
    for (const char ch : utf8) {
        // Where plain char is signed, a UTF-8 byte such as 0xC3 would be negative and be taken for
        // a control character below.
        const unsigned char c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                static const char hex[] = "0123456789abcdef";
                out += "\\u00";
                // Two digits are enough below 0x20: byte 0x1b gives 1 and b, after the fixed 00.
                out += hex[c >> 4];
                out += hex[c & 15];
            } else {
                // Bytes of multi-byte UTF-8 sequences are 0x80 or above, so they match no case and
                // pass unchanged.
                out += ch;
            }
        }
    }
    out += '"';
    return out;
}

} // namespace facescan

#endif
