// Reading a database file that a facescan run wrote, from the tests.
#pragma once

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>
#include <QVariant>

namespace facescantest {

// A connection of its own name on the database file, opened (check isOpen());
// QSqlDatabase::removeDatabase(name) once every copy is gone.
inline QSqlDatabase openConnection(const QString& name, const QString& dbPath)
{
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
    db.setDatabaseName(dbPath);
    db.open();
    return db;
}

// The first value of a query on the database file, or an invalid value.
inline QVariant inspect(const QString& dbPath, const QString& sql)
{
    QVariant value;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("inspect"));
        db.setDatabaseName(dbPath);
        if (db.open()) {
            QSqlQuery q(db);
            if (q.exec(sql) && q.next())
                value = q.value(0);
        }
    }
    QSqlDatabase::removeDatabase(QStringLiteral("inspect"));
    return value;
}

}  // namespace facescantest
