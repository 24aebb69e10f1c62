/*
 * Holds the data of one menu entry as plain values behind getters and setters. A setter notifies
 * nobody, so a menu that has copied the values does not learn of a later change. Entries are held
 * by shared pointers, and an entry's submenu is a list of the same type, so entries form a tree.
 */
#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <vector>

// Declared ahead so that the list type exists before the class that stores such a list.
class QvIMPopMenuModel;
using QvIMPopMenuModelList = std::vector<std::shared_ptr<QvIMPopMenuModel>>;

// One entry of a pop menu: its text, check mark, optional submenu entries
// and the callbacks its click runs.
class QvIMPopMenuModel {
 public:
  using ClickBlock = std::function<void(const QString& title)>;
  using ClickIndexBlock = std::function<void(long index)>;

  // An entry without texts, mark, submenu or callbacks and with index 0, to be filled through the
  // setters.
  QvIMPopMenuModel() = default;
  // initWithTitle:detail:showMark:subMenu:callBack:
  QvIMPopMenuModel(const QString& title, const QString& detail, bool showMark, QvIMPopMenuModelList subMenu,
                   ClickBlock callBack);
  // initWithTitle:detail:showMark:subMenu:indexCallBack:
  QvIMPopMenuModel(const QString& title, const QString& detail, bool showMark, QvIMPopMenuModelList subMenu,
                   ClickIndexBlock indexCallBack);

  static std::shared_ptr<QvIMPopMenuModel> create(const QString& title, const QString& detail, bool showMark,
                                                  QvIMPopMenuModelList subMenu, ClickBlock callBack);
  static std::shared_ptr<QvIMPopMenuModel> create(const QString& title, const QString& detail, bool showMark,
                                                  QvIMPopMenuModelList subMenu, ClickIndexBlock indexCallBack);

  const QString& title() const { return title_; }
  void setTitle(const QString& title) { title_ = title; }
  // Kept for the caller; the menu does not show it.
  const QString& detail() const { return detail_; }
  void setDetail(const QString& detail) { detail_ = detail; }
  bool mark() const { return mark_; }
  void setMark(bool mark) { mark_ = mark; }
  const QvIMPopMenuModelList& subMenu() const { return subMenu_; }
  // Replaces the whole list. An entry must not be placed among its own descendants: the shared
  // pointers would form a cycle and never free it.
  void setSubMenu(QvIMPopMenuModelList subMenu) { subMenu_ = std::move(subMenu); }
  const ClickBlock& clickBlock() const { return clickBlock_; }
  // Leaves the index callback in place, so an entry can carry both kinds, which the constructors
  // alone cannot give it.
  void setClickBlock(ClickBlock block) { clickBlock_ = std::move(block); }
  long index() const { return index_; }
  // A number the caller chooses for the index callback; it is not derived from the entry's
  // position in a list.
  void setIndex(long index) { index_ = index; }
  const ClickIndexBlock& clickIndexBlock() const { return clickIndexBlock_; }
  void setClickIndexBlock(ClickIndexBlock block) { clickIndexBlock_ = std::move(block); }

 private:
  QString title_;
  QString detail_;
  bool mark_ = false;
  QvIMPopMenuModelList subMenu_;
  ClickBlock clickBlock_;
  long index_ = 0;
  ClickIndexBlock clickIndexBlock_;
};
