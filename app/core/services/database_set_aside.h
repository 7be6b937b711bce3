#pragma once

#include <QDate>
#include <QString>

namespace tarvelin {

// Moves a database file the App cannot read out of its way and keeps it: renames it next to
// itself to "<name>.damaged-<yyyy-MM-dd>.<suffix>" ("...-2", "...-3" when that name is taken),
// together with any journal files SQLite left beside it (they belong to its contents). Nothing
// is deleted or rewritten. Returns the new path of the file. Throws StateError when the file
// cannot be moved; then every file is where it was.
QString setDatabaseAside(const QString& path, const QDate& date);

} // namespace tarvelin
