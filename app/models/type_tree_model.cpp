/*
 * Builds the two-level type tree over the ResultSet. BuildTypeTree sorts the shown, non-empty
 * types into six category nodes, drops empty categories, and records each type's category row and
 * position for the reverse lookup. An index's level lives in its internalId: 0 marks a category,
 * and a type carries its category row plus one, so parent() needs no stored pointers. Check clicks
 * go through CheckTypeNode to the ResultSet, whose checksChanged comes back through
 * OnChecksChanged as dataChanged for the type nodes and their categories.
 */
#include "app/models/type_tree_model.h"

#include <QStringList>

#include <algorithm>

namespace selvane::app {
namespace {

// Zero is reserved for categories so that type nodes, which carry row + 1, never collide with
// them.
constexpr quintptr kCategoryNode = 0;  // internal id of category nodes; type nodes carry category row + 1

QString ShownOptionText(const QString& text) {
  // "JPG/JPEG (.jpg .jpeg)" -> "JPG/JPEG": cut before the character that precedes the first "(".
  const qsizetype open = text.indexOf(u'(');
  if (open < 0) return text;
  // Example: in "JPG/JPEG (.jpg .jpeg)" the "(" is at 9, so left(8) keeps "JPG/JPEG"; a "(" at
  // position 0 gives an empty text.
  return text.left(std::max<qsizetype>(open - 1, 0));
}

// The option that types without an option of their own are shown with ("OptOtherFileItem").
TypeOptionId OtherOptionId() {
  for (const TypeOption& option : TypeOptions())
    if (option.keys == "other") return option.id;
  // 0 when no option has the keys "other".
  return 0;
}

}  // namespace

TypeOptionLook DefaultTypeOptionLook(TypeOptionId id) {
  TypeOptionLook look;
  const TypeOption* option = TypeOptionById(id);
  if (!option) return look;
  const QStringList keys = QString::fromUtf8(option->keys.data(), qsizetype(option->keys.size())).split(u'|');
  // Example: keys "jpg|jpeg" give "JPG/JPEG (.jpg .jpeg)" and the icon text
  // "file='FileIcon/jpg.png'"; the first key names the icon.
  if (keys == QStringList{"other"}) {
    look.text = QStringLiteral("Other Files (.*)");
  } else {
    QStringList dotted;
    for (const QString& key : keys) dotted << u'.' + key;
    look.text = keys.join(u'/').toUpper() + QStringLiteral(" (") + dotted.join(u' ') + u')';
  }
  look.icon = QStringLiteral("file='FileIcon/%1.png'").arg(keys.value(0));
  return look;
}

TypeTreeModel::TypeTreeModel(ResultSet& results, QObject* parent)
    : QAbstractItemModel(parent),
      results_(results),
      categoryNames_{QStringLiteral("Photo"), QStringLiteral("Audio"), QStringLiteral("Video"),
                     QStringLiteral("Document"), QStringLiteral("Archive"), QStringLiteral("Other")},
      lookup_(DefaultTypeOptionLook) {
  connect(&results_, &ResultSet::checksChanged, this, &TypeTreeModel::OnChecksChanged);
  // The tree never points into results that were replaced.
  connect(&results_, &ResultSet::loaded, this, &TypeTreeModel::BuildTypeTree);
}

void TypeTreeModel::SetCategoryNames(const std::array<QString, 6>& names) {
  categoryNames_ = names;
  // Only category rows show these names, so only they are refreshed.
  if (!categories_.empty()) emit dataChanged(index(0, 0), index(int(categories_.size()) - 1, 0), {Qt::DisplayRole});
}

void TypeTreeModel::SetTypeOptionLookup(TypeOptionLookup lookup) {
  // An empty lookup falls back to the default look.
  lookup_ = lookup ? std::move(lookup) : TypeOptionLookup(DefaultTypeOptionLook);
  BuildTypeTree();
}

void TypeTreeModel::BuildTypeTree() {
  beginResetModel();
  const auto& types = results_.store().types();
  std::array<CategoryNode, 6> all;
  for (size_t c = 0; c < all.size(); ++c) all[c].category = static_cast<TypeCategory>(c);
  std::optional<uint32_t> unknown;
  for (uint32_t t = 0; t < types.size(); ++t) {
    if (!types[t].shown || types[t].rows.empty()) continue;
    // The type of files without an extension goes last under Other.
    if (types[t].name == "unknow" && !types[t].option) {
      unknown = t;
      continue;
    }
    auto& node = all[static_cast<size_t>(types[t].category)];
    node.types.push_back(t);
    node.files += types[t].rows.size();
  }
  if (unknown) {
    auto& other = all[static_cast<size_t>(TypeCategory::Other)];
    other.types.push_back(*unknown);
    other.files += types[*unknown].rows.size();
  }
  categories_.clear();
  // -1 marks types outside the tree; IndexOfType and OnChecksChanged skip them.
  categoryOfType_.assign(types.size(), -1);
  rowOfType_.assign(types.size(), -1);
  for (auto& node : all) {
    // Empty categories are dropped, so a category row is not its TypeCategory value; the node
    // keeps the category for that.
    if (node.types.empty()) continue;
    const int categoryRow = int(categories_.size());
    for (size_t i = 0; i < node.types.size(); ++i) {
      categoryOfType_[node.types[i]] = categoryRow;
      rowOfType_[node.types[i]] = int(i);
    }
    categories_.push_back(std::move(node));
  }
  endResetModel();
}

QModelIndex TypeTreeModel::FirstTypeNode() const {
  if (categories_.empty()) return {};
  // The first child of the first category; each kept category has at least one type.
  return index(0, 0, index(0, 0));
}

QModelIndex TypeTreeModel::IndexOfType(uint32_t typeIndex) const {
  if (typeIndex >= categoryOfType_.size() || categoryOfType_[typeIndex] < 0) return {};
  return createIndex(rowOfType_[typeIndex], 0, quintptr(categoryOfType_[typeIndex] + 1));
}

void TypeTreeModel::CheckTypeNode(const QModelIndex& node, bool checked) {
  if (!node.isValid() || node.model() != this) return;
  if (node.internalId() == kCategoryNode) {
    const CategoryNode& category = categories_[size_t(node.row())];
    // The blocker mutes the per-type signals; unblocking and emitting once with the category's
    // types gives a single refresh of the tree and the list.
    QSignalBlocker quiet(&results_);  // one notification for the whole category
    for (uint32_t t : category.types) results_.SetTypeChecked(t, checked);
    quiet.unblock();
    emit results_.checksChanged(category.types);
  } else {
    // For a type node, internalId - 1 is its category row.
    results_.SetTypeChecked(categories_[node.internalId() - 1].types[size_t(node.row())], checked);
  }
}

void TypeTreeModel::OnChecksChanged(const std::vector<uint32_t>& typeIndices) {
  if (categories_.empty()) return;
  std::vector<int> touchedCategories;
  auto touch = [&](uint32_t t) {
    if (t >= categoryOfType_.size() || categoryOfType_[t] < 0) return;
    const QModelIndex typeNode = IndexOfType(t);
    emit dataChanged(typeNode, typeNode, {Qt::CheckStateRole});
    if (std::find(touchedCategories.begin(), touchedCategories.end(), categoryOfType_[t]) == touchedCategories.end())
      touchedCategories.push_back(categoryOfType_[t]);
  };
  if (typeIndices.empty()) {
    // An empty list stands for every type, so every type in the tree and every category holding
    // one is refreshed.
    for (uint32_t t = 0; t < categoryOfType_.size(); ++t) touch(t);
  } else {
    for (uint32_t t : typeIndices) touch(t);
  }
  // Each category is refreshed once, even when several of its types changed.
  for (int c : touchedCategories) emit dataChanged(index(c, 0), index(c, 0), {Qt::CheckStateRole});
}

Qt::CheckState TypeTreeModel::CategoryState(const CategoryNode& node) const {
  size_t checked = 0;
  bool some = false;
  for (uint32_t t : node.types) {
    const Qt::CheckState state = results_.TypeCheckState(t);
    if (state == Qt::Checked) ++checked;
    if (state != Qt::Unchecked) some = true;
  }
  // All types fully checked gives Checked, and any type checked at all gives PartiallyChecked.
  if (checked == node.types.size()) return Qt::Checked;
  return some ? Qt::PartiallyChecked : Qt::Unchecked;
}

QString TypeTreeModel::TypeText(uint32_t typeIndex) const {
  const ResultType& type = results_.store().types()[typeIndex];
  const auto count = qulonglong(type.rows.size());
  const TypeOption* option = type.option ? TypeOptionById(*type.option) : nullptr;
  // A type without a registered option shows its upper-cased name: "unknow" with 12 rows reads
  // "UNKNOW Files (12)".
  if (!option) return QStringLiteral("%1 Files (%2)").arg(QString::fromStdString(type.name).toUpper()).arg(count);
  return QStringLiteral("%1 (%2)").arg(ShownOptionText(lookup_(*type.option).text)).arg(count);
}

QModelIndex TypeTreeModel::index(int row, int column, const QModelIndex& parent) const {
  if (column != 0 || row < 0) return {};
  // Top-level rows are categories.
  if (!parent.isValid()) return row < int(categories_.size()) ? createIndex(row, 0, kCategoryNode) : QModelIndex();
  // Type nodes have no children.
  if (parent.internalId() != kCategoryNode) return {};
  const CategoryNode& category = categories_[size_t(parent.row())];
  if (row >= int(category.types.size())) return {};
  return createIndex(row, 0, quintptr(parent.row() + 1));
}

QModelIndex TypeTreeModel::parent(const QModelIndex& child) const {
  if (!child.isValid() || child.internalId() == kCategoryNode) return {};
  // The parent is rebuilt from internalId alone.
  return createIndex(int(child.internalId() - 1), 0, kCategoryNode);
}

int TypeTreeModel::rowCount(const QModelIndex& parent) const {
  if (!parent.isValid()) return int(categories_.size());
  if (parent.column() != 0 || parent.internalId() != kCategoryNode) return 0;
  return int(categories_[size_t(parent.row())].types.size());
}

int TypeTreeModel::columnCount(const QModelIndex&) const { return 1; }

QVariant TypeTreeModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid()) return {};
  if (index.internalId() == kCategoryNode) {
    const CategoryNode& node = categories_[size_t(index.row())];
    switch (role) {
      case Qt::DisplayRole:
        return QStringLiteral("%1 (%2)").arg(categoryNames_[size_t(node.category)]).arg(qulonglong(node.files));
      case Qt::CheckStateRole: return CategoryState(node);
      case TypeIndexRole: return -1;
      case CategoryRole: return int(node.category);
      default: return {};
    }
  }
  const CategoryNode& category = categories_[index.internalId() - 1];
  const uint32_t t = category.types[size_t(index.row())];
  const ResultType& type = results_.store().types()[t];
  const TypeOptionId option = type.option.value_or(0);
  // The id must also resolve; an option that does not falls back to the Other look.
  const bool registered = type.option && TypeOptionById(option);
  switch (role) {
    case Qt::DisplayRole: return TypeText(t);
    case Qt::CheckStateRole: return results_.TypeCheckState(t);
    case TypeIndexRole: return int(t);
    case CategoryRole: return int(category.category);
    case IconRole: {
      // The option's background image text up to its first blank.
      const QString icon = registered ? lookup_(option).icon : DefaultTypeOptionLook(OtherOptionId()).icon;
      const qsizetype blank = icon.indexOf(u' ');
      // Text without a blank, such as the default "file='FileIcon/jpg.png'", is returned whole.
      return blank < 0 ? icon : icon.left(blank);
    }
    case TypeKeysRole: {
      const TypeOption* shown = registered ? TypeOptionById(option) : TypeOptionById(OtherOptionId());
      return shown ? QString::fromUtf8(shown->keys.data(), qsizetype(shown->keys.size())) : QString();
    }
    case StyleRole: return QStringLiteral("filetype");
    default: return {};
  }
}

bool TypeTreeModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  if (role != Qt::CheckStateRole || !index.isValid()) return false;
  // A change of a box clears its half state: partial becomes checked.
  CheckTypeNode(index, value.value<Qt::CheckState>() != Qt::Unchecked);
  return true;
}

Qt::ItemFlags TypeTreeModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsUserCheckable;
}

}  // namespace selvane::app
