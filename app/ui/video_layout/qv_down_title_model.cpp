/*
 * Constructors of a menu row's data; without a colour argument the title colour stays invalid,
 * which the row draws as black.
 */
#include "app/ui/video_layout/qv_down_title_model.h"

QvDownTitleModel::QvDownTitleModel(const QString& title, bool showLine, uint64_t type)
    : title_(title), showLine_(showLine), type_(type) {}

QvDownTitleModel::QvDownTitleModel(const QString& title, bool showLine, uint64_t type, const QColor& titleColor)
    : title_(title), showLine_(showLine), type_(type), titleColor_(titleColor) {}
