/*
 * Describes menus as plain data and turns them into either a line of text or a live QMenu. Both
 * ways walk the entries recursively and test them in the same order: separator, submenu, then
 * plain item. A chosen item comes back to the caller through `perform`, by action name and
 * position.
 */
#include "app/interface/CT5MenuSpec.h"

#include <QMenu>

CT5MenuItemSpec CT5MenuItemSpec::item(std::string title, std::string action) {
  CT5MenuItemSpec spec;
  spec.title = std::move(title);
  spec.action = std::move(action);
  return spec;
}

CT5MenuItemSpec CT5MenuItemSpec::separatorItem() {
  CT5MenuItemSpec spec;
  spec.separator = true;
  return spec;
}

CT5MenuItemSpec CT5MenuItemSpec::withSubmenu(std::string title, std::string submenuTitle,
                                             std::vector<CT5MenuItemSpec> items) {
  CT5MenuItemSpec spec;
  spec.title = std::move(title);
  spec.submenuTitle = std::move(submenuTitle);
  spec.submenu = std::move(items);
  return spec;
}

namespace {

// A "Copy" item, a separator and a "Send" entry whose submenu "To" holds "Mail" give "Copy, -,
// Send > To [Mail]".
std::string outlineItems(const std::vector<CT5MenuItemSpec>& items) {
  std::string text;
  for (const auto& item : items) {
    if (!text.empty()) {
      text += ", ";
    }
    if (item.separator) {
      text += "-";
    } else if (!item.submenu.empty() || !item.submenuTitle.empty()) {
      text += item.title + " > " + item.submenuTitle + " [" + outlineItems(item.submenu) + "]";
    } else {
      text += item.title;
    }
  }
  return text;
}

void fillMenu(QMenu* menu, const std::vector<CT5MenuItemSpec>& items,
              const std::function<void(const std::string&, int)>& perform) {
  // Counts separators and submenus too, and starts at 0 again in each submenu, so a position is
  // unique only within its own menu.
  int position = 0;
  for (const auto& item : items) {
    if (item.separator) {
      menu->addSeparator();
    } else if (!item.submenu.empty() || !item.submenuTitle.empty()) {
      QMenu* submenu = menu->addMenu(QString::fromStdString(item.title));
      submenu->setObjectName(QString::fromStdString(item.submenuTitle));
      fillMenu(submenu, item.submenu, perform);
    } else {
      QAction* action = menu->addAction(QString::fromStdString(item.title));
      action->setObjectName(QString::fromStdString(item.action));
      if (!item.action.empty()) {
        std::string name = item.action;
        // The handler runs long after this function has returned, so it holds copies. With `menu`
        // as context the connection ends when the menu is destroyed.
        QObject::connect(action, &QAction::triggered, menu, [perform, name, position] {
          if (perform) {
            perform(name, position);
          }
        });
      }
    }
    ++position;
  }
}

}  // namespace

std::string CT5MenuOutline(const CT5MenuSpec& menu) { return outlineItems(menu.items); }

QMenu* CT5BuildMenu(const CT5MenuSpec& spec, QWidget* parent,
                    std::function<void(const std::string& action, int position)> perform) {
  auto* menu = new QMenu(QString::fromStdString(spec.title), parent);
  menu->setObjectName(QString::fromStdString(spec.title));
  // Closing the menu deletes it, so a caller must not use the returned pointer after that.
  menu->setAttribute(Qt::WA_DeleteOnClose);
  fillMenu(menu, spec.items, perform);
  return menu;
}
