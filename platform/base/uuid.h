#pragma once

#include <QString>

namespace tarvelin {

// A random version-4 UUID in its 36-character lower-case text form.
QString newUuidV4();

} // namespace tarvelin
