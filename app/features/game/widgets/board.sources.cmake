list(APPEND APP_SOURCES
  features/game/widgets/chess_board_widget.cpp features/game/widgets/chess_board_widget.h
  features/game/widgets/chess_piece_view.cpp features/game/widgets/chess_piece_view.h)
foreach(side w b w2 b2)
  foreach(type king queen rook bishop knight pawn)
    list(APPEND APP_RESOURCES assets/pieces/${side}_${type}.svg)
  endforeach()
endforeach()
