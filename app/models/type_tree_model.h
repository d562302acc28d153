// The type tree of the result page: the six categories, and below each the
// file types found, with counts and tri-state check boxes.
//
// A type's check box shows how many of its files are checked (all: checked,
// some: partially checked, none: unchecked); a category's shows its types (all
// checked: checked; some checked or partial: partially checked; none:
// unchecked). Setting a box checks or unchecks every file below it.
#pragma once

#include <QAbstractItemModel>
#include <QString>
#include <array>
#include <functional>
#include <vector>

#include "app/models/result_set.h"

namespace selvane::app {

// How a type option looks: its display text ("JPG/JPEG (.jpg .jpeg)") and the
// background image text of its icon ("file='FileIcon/jpg.png' dest=...").
struct TypeOptionLook {
  QString text;
  QString icon;
};
using TypeOptionLookup = std::function<TypeOptionLook(TypeOptionId)>;

// The look built from an option's keys alone: "JPG/JPEG (.jpg .jpeg)" and
// "file='FileIcon/<first key>.png'".
TypeOptionLook DefaultTypeOptionLook(TypeOptionId id);

class TypeTreeModel : public QAbstractItemModel {
  Q_OBJECT
 public:
  enum Role {
    TypeIndexRole = Qt::UserRole + 1,  // the type's index in the store; -1 on a category
    CategoryRole,                      // TypeCategory as int
    IconRole,                          // the node's icon text (type nodes)
    TypeKeysRole,                      // the option's keys ("jpg|jpeg"), the node's user data
    StyleRole,                         // "filetype" on type nodes
  };

  explicit TypeTreeModel(ResultSet& results, QObject* parent = nullptr);

  // Category names, in the order photo, audio, video, office, zip, other
  // (the texts of MSG0807 to MSG0812).
  void SetCategoryNames(const std::array<QString, 6>& names);
  void SetTypeOptionLookup(TypeOptionLookup lookup);

  // Rebuilds the tree from the results (also done whenever they are replaced).
  void BuildTypeTree();
  // The node of the first type of the first category that has one; invalid when empty.
  QModelIndex FirstTypeNode() const;
  QModelIndex IndexOfType(uint32_t typeIndex) const;
  // Checks or unchecks every file below a node.
  void CheckTypeNode(const QModelIndex& node, bool checked);

  QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
  QModelIndex parent(const QModelIndex& child) const override;
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

 private:
  struct CategoryNode {
    TypeCategory category;
    std::vector<uint32_t> types;  // store type indices, shown order
    uint64_t files = 0;
  };
  Qt::CheckState CategoryState(const CategoryNode& node) const;
  void OnChecksChanged(const std::vector<uint32_t>& typeIndices);
  QString TypeText(uint32_t typeIndex) const;

  ResultSet& results_;
  std::array<QString, 6> categoryNames_;
  TypeOptionLookup lookup_;
  std::vector<CategoryNode> categories_;         // only those with types, in category order
  std::vector<int> categoryOfType_;              // type index -> row of its category node, -1 when hidden
  std::vector<int> rowOfType_;                   // type index -> row below its category
};

}  // namespace selvane::app
