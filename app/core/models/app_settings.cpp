/*
 * Turns AppSettings to and from JSON. toJson writes each field under its own key, with themeMode
 * written as the name themeModeName gives. fromJson reads each key back and keeps the default of a
 * fresh AppSettings for a key that is missing. themeModeName serves both directions, so every name
 * toJson writes is one fromJson recognises.
 */
#include "app/core/models/app_settings.h"

namespace tarvelin {

// dark leaves the switch and is returned after it, so every path returns a value, including a
// value cast into the enum that matches no case.
QString themeModeName(ThemeMode mode) {
    switch (mode) {
    case ThemeMode::system:
        return QStringLiteral("system");
    case ThemeMode::light:
        return QStringLiteral("light");
    case ThemeMode::dark:
        break;
    }
    return QStringLiteral("dark");
}

Json AppSettings::toJson() const {
    Json j = Json::object();
    j["showLegalMoves"] = showLegalMoves;
    j["showLastMove"] = showLastMove;
    j["animatePieces"] = animatePieces;
    j["animationSpeedMs"] = animationSpeedMs;
    j["coordinates"] = coordinates;
    j["confirmResign"] = confirmResign;
    j["confirmExit"] = confirmExit;
    j["autoQueen"] = autoQueen;
    j["soundEnabled"] = soundEnabled;
    j["vibrationEnabled"] = vibrationEnabled;
    j["boardTheme"] = boardTheme.toStdString();
    j["pieceSet"] = pieceSet.toStdString();
    j["themeMode"] = themeModeName(themeMode).toStdString();
    j["serverUrl"] = serverUrl.toStdString();
    return j;
}

AppSettings AppSettings::fromJson(const Json& j) {
    // The returned value is discarded; the call is kept for its check of j, with "settings" naming
    // the value being read.
    json::asObject(j, "settings");
    // A default-constructed AppSettings supplies every fallback, so the defaults live only in the
    // struct's initializers.
    const AppSettings d;
    // An absent key gives the fallback; any present key goes through readString, so a value of
    // another type fails there rather than being replaced by the default.
    auto text = [&](const char* key, const QString& fallback) {
        return json::isAbsent(j, key) ? fallback : QString::fromStdString(json::readString(j, key));
    };
    AppSettings s;
    s.showLegalMoves = json::readBoolOr(j, "showLegalMoves", d.showLegalMoves);
    s.showLastMove = json::readBoolOr(j, "showLastMove", d.showLastMove);
    s.animatePieces = json::readBoolOr(j, "animatePieces", d.animatePieces);
    s.animationSpeedMs = json::readIntOr(j, "animationSpeedMs", d.animationSpeedMs);
    s.coordinates = json::readBoolOr(j, "coordinates", d.coordinates);
    s.confirmResign = json::readBoolOr(j, "confirmResign", d.confirmResign);
    s.confirmExit = json::readBoolOr(j, "confirmExit", d.confirmExit);
    s.autoQueen = json::readBoolOr(j, "autoQueen", d.autoQueen);
    s.soundEnabled = json::readBoolOr(j, "soundEnabled", d.soundEnabled);
    s.vibrationEnabled = json::readBoolOr(j, "vibrationEnabled", d.vibrationEnabled);
    s.boardTheme = text("boardTheme", d.boardTheme);
    s.pieceSet = text("pieceSet", d.pieceSet);
    s.serverUrl = text("serverUrl", d.serverUrl);
    // Starts at dark, so a missing key, a non-string value or an unknown name all leave dark;
    // unlike the other keys, themeMode never throws.
    s.themeMode = ThemeMode::dark;
    const auto mode = j.find("themeMode");
    if (mode != j.end() && mode->is_string()) {
        // Compared exactly with themeModeName of each member, so "Dark" does not match and the
        // accepted spellings are just those toJson writes.
        for (ThemeMode m : {ThemeMode::system, ThemeMode::light, ThemeMode::dark}) {
            if (themeModeName(m).toStdString() == mode->get<std::string>()) {
                s.themeMode = m;
                break;
            }
        }
    }
    return s;
}

} // namespace tarvelin
