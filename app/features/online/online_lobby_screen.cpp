#include "app/features/online/online_lobby_screen.h"

#include "app/core/theme/theme_widgets.h"

#include <QVBoxLayout>

namespace tarvelin {

OnlineLobbyScreen::OnlineLobbyScreen(GameMode mode, QWidget* parent)
    : Screen(parent)
    , m_mode(std::move(mode))
    , m_topBar(new TopBar(titleFor(m_mode))) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(m_topBar);
    column->addStretch(1);
}

QString OnlineLobbyScreen::titleFor(const GameMode& mode) {
    return QStringLiteral("По нику • ") + mode.title;
}

} // namespace tarvelin
