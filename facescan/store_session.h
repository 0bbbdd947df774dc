// Shared frame of the facescan commands that work on the face library's store
// directly: opening the database and the store.
#ifndef FACESCAN_STORE_SESSION_H
#define FACESCAN_STORE_SESSION_H

#include <functional>

#include <QJsonValue>
#include <QString>

class QFaceDataBase;

namespace facescan {

// Opens the database and its face store and runs `work` on it; the exit
// status of `work`, or kExitFailed when the database or the engines cannot be
// set up (an error line is printed).
int withStore(const QString& dbPath, const std::function<int(QFaceDataBase&)>& work);

// A JSON value of a person's name: null when the person has no name row.
QJsonValue jsonName(bool hasNameRow, const QString& name);

} // namespace facescan

#endif
