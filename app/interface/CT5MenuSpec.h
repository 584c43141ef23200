// Context menus as plain data: the views build a CT5MenuSpec at each
// right-click (tests inspect it) and turn it into a QMenu whose items send
// their action names back to the view.
#pragma once

#include <functional>
#include <string>
#include <vector>

class QMenu;
class QWidget;

struct CT5MenuItemSpec {
  bool separator = false;
  std::string title;
  // The action the item sends; empty for an item without action (one that
  // carries a submenu, or the grid's "Unmerge File").
  std::string action;
  // The submenu's title and items; no submenu when both are empty.
  std::string submenuTitle;
  std::vector<CT5MenuItemSpec> submenu;

  static CT5MenuItemSpec item(std::string title, std::string action);
  static CT5MenuItemSpec separatorItem();
  static CT5MenuItemSpec withSubmenu(std::string title, std::string submenuTitle, std::vector<CT5MenuItemSpec> items);
};

struct CT5MenuSpec {
  std::string title;
  std::vector<CT5MenuItemSpec> items;
  bool empty() const { return items.empty(); }
};

// A readable outline of the menu for tests and logs: items separated by
// ", ", "-" for a separator, submenus as "Title > [a, b]".
std::string CT5MenuOutline(const CT5MenuSpec& menu);

// The menu as a QMenu (owned by `parent`); choosing an item calls `perform`
// with its action and the item's position in its own menu.
QMenu* CT5BuildMenu(const CT5MenuSpec& spec, QWidget* parent,
                    std::function<void(const std::string& action, int position)> perform);
