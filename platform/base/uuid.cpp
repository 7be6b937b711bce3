#include "platform/base/uuid.h"

#include <QUuid>

namespace tarvelin {

QString newUuidV4() {
    // QUuid draws version-4 UUIDs from the system's secure random generator.
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

} // namespace tarvelin
