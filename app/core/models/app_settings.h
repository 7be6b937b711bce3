#pragma once

#include "platform/base/json.h"

#include <QString>

namespace tarvelin {

enum class ThemeMode { system, light, dark };

QString themeModeName(ThemeMode mode);

// The address of the public game server: the default of serverUrl, and what replaces an
// old local address at start-up.
inline const QString& defaultServerUrl() {
    static const QString url = QStringLiteral("https://play.tarvelin.app");
    return url;
}

// The user's settings. A plain value: change a copy and hand it to the controller.
struct AppSettings {
    bool showLegalMoves = true;
    bool showLastMove = true;
    bool animatePieces = true;
    int animationSpeedMs = 140;
    bool coordinates = true;
    bool confirmResign = true;
    bool confirmExit = true;
    bool autoQueen = false;
    bool soundEnabled = true;
    bool vibrationEnabled = true;
    QString boardTheme = QStringLiteral("brown");
    QString pieceSet = QStringLiteral("classic");
    ThemeMode themeMode = ThemeMode::dark;
    QString serverUrl = defaultServerUrl();

    bool operator==(const AppSettings&) const = default;

    // One key per field, named and ordered as the fields above.
    Json toJson() const;
    // Absent or null keys take the defaults; a present value of another type throws
    // FormatError. themeMode falls back to dark for anything but a member name.
    static AppSettings fromJson(const Json& json);
};

} // namespace tarvelin
