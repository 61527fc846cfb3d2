#pragma once

#include "core/Database.h"

#include <QString>

// The SQL of a database connection, which the program keeps inside its database layer, for tests:
// faults set up on the program's own connection (a trigger, a read-only connection) and the
// statement wrapper tried on a table of a test's own.
class DatabaseTestAccess
{
public:
    static bool exec(Database &db, const QString &sql) { return db.exec(sql); }
    static Statement prepare(Database &db, const QString &sql) { return db.prepare(sql); }
    static sqlite3 *handle(Database &db) { return db.m_db; }
};
