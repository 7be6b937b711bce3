#pragma once

// Spacing, sizes, corner radii and durations shared by the UI facilities, in logical pixels and
// milliseconds. Screens use the same constants so that everything lines up.
namespace tarvelin::metrics {

// Spacing steps.
inline constexpr int spaceXs = 4;
inline constexpr int spaceS = 8;
inline constexpr int spaceM = 12;
inline constexpr int spaceL = 16;
inline constexpr int spaceXl = 24;
inline constexpr int spaceXxl = 32;

// Corner radii.
inline constexpr int radiusSmall = 8;
inline constexpr int radiusControl = 10; // buttons, text fields
inline constexpr int radiusMedium = 12;
inline constexpr int radiusCard = 16;
inline constexpr int radiusModal = 28; // dialogs, the top corners of sheets

// Controls.
inline constexpr int controlHeight = 40;
inline constexpr int rowMinHeight = 56;
inline constexpr int iconSize = 24;
inline constexpr int iconButtonSize = 40;
inline constexpr int focusRingWidth = 2;
inline constexpr int cardPadding = 16;

// Overlays.
inline constexpr int modalPadding = 24;
inline constexpr int dialogMinWidth = 280;
inline constexpr int dialogMaxWidth = 560;
inline constexpr int sheetMaxWidth = 640;
inline constexpr int sheetTopGap = 72; // a sheet never covers the top of the window
inline constexpr int noticeMaxWidth = 560;
inline constexpr int noticeMargin = 16;
inline constexpr double scrimOpacity = 0.32;

// Motion.
inline constexpr int durationShort = 120;
inline constexpr int durationMedium = 220;

// Opacity of state layers and of disabled content.
inline constexpr double hoverOpacity = 0.08;
inline constexpr double pressedOpacity = 0.12;
inline constexpr double disabledOpacity = 0.38;

} // namespace tarvelin::metrics
