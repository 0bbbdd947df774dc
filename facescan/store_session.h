// Shared frame of the facescan commands that work on the face store: the
// --db option, opening the database and the store, and error lines.
#ifndef FACESCAN_STORE_SESSION_H
#define FACESCAN_STORE_SESSION_H

#include <functional>

#include <QByteArray>
#include <QString>
#include <QStringList>

class QFaceDataBase;

namespace facescan {

// Takes "--db FILE" out of args (default ./FRrecog.db). False when --db has
// no file.
bool takeDatabaseOption(QStringList* args, QString* dbPath);

// Opens the database and its face store and runs `work` on it; the exit
// status of `work`, or kExitFailed when the database or the engines cannot be
// set up (an error line is printed).
int withStore(const QString& dbPath, const std::function<int(QFaceDataBase&)>& work);

// "facescan: MESSAGE" on stderr.
void printError(const QString& message);

// The store's last failure as "face store error N", followed by SQLite's text
// when there is one. The caller holds store.lock() since the call that failed.
QString storeError(QFaceDataBase& store);
// One JSON line on stdout.
void printLine(const QByteArray& json);

// A JSON value of a person's name: null when the person has no name row.
QByteArray jsonName(bool hasNameRow, const QString& name);

} // namespace facescan

#endif
