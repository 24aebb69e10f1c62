/*
 * Fills a menu entry from its arguments, in two variants that differ only in the kind of click
 * callback they store. The factories mirror the constructors and return the entry under shared
 * ownership, the form in which lists hold it.
 */
#include "app/ui/kit/qvim_pop_menu_model.h"

QvIMPopMenuModel::QvIMPopMenuModel(const QString& title, const QString& detail, bool showMark,
                                   QvIMPopMenuModelList subMenu, ClickBlock callBack)
    : title_(title), detail_(detail), mark_(showMark), subMenu_(std::move(subMenu)), clickBlock_(std::move(callBack)) {}

// The title callback stays empty here, and the index stays 0 until setIndex() is called.
QvIMPopMenuModel::QvIMPopMenuModel(const QString& title, const QString& detail, bool showMark,
                                   QvIMPopMenuModelList subMenu, ClickIndexBlock indexCallBack)
    : title_(title),
      detail_(detail),
      mark_(showMark),
      subMenu_(std::move(subMenu)),
      clickIndexBlock_(std::move(indexCallBack)) {}

std::shared_ptr<QvIMPopMenuModel> QvIMPopMenuModel::create(const QString& title, const QString& detail,
                                                           bool showMark, QvIMPopMenuModelList subMenu,
                                                           ClickBlock callBack) {
  return std::make_shared<QvIMPopMenuModel>(title, detail, showMark, std::move(subMenu), std::move(callBack));
}

// The callback's parameter picks the overload: a lambda taking a QString selects the title form,
// one taking a long selects this one. A bare nullptr or {} fits both and does not compile.
std::shared_ptr<QvIMPopMenuModel> QvIMPopMenuModel::create(const QString& title, const QString& detail,
                                                           bool showMark, QvIMPopMenuModelList subMenu,
                                                           ClickIndexBlock indexCallBack) {
  return std::make_shared<QvIMPopMenuModel>(title, detail, showMark, std::move(subMenu), std::move(indexCallBack));
}
