// A small AT-SPI client over D-Bus that talks to an application the way a
// screen reader does: it finds the application of a process on the
// session's accessibility bus, walks its accessible tree by name and role,
// and performs an object's actions. Every call blocks the calling thread
// (each for at most a few seconds), so run it off the thread whose event loop
// answers the application's side.
#pragma once

#include <sys/types.h>

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QString>
#include <QStringList>
#include <chrono>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

// Roles and states as AT-SPI numbers them.
inline constexpr uint32_t kCT5AtspiRoleCheckBox = 7;
inline constexpr uint32_t kCT5AtspiRolePageTab = 37;
inline constexpr uint32_t kCT5AtspiRolePageTabList = 38;
inline constexpr uint32_t kCT5AtspiRolePushButton = 43;
inline constexpr uint32_t kCT5AtspiRoleRadioButton = 44;
inline constexpr int kCT5AtspiStateChecked = 4;
inline constexpr int kCT5AtspiStateSelected = 23;

class CT5AccessibilityClient {
 public:
  struct Object {
    QString service;
    QString path;
  };

  // Connects to the accessibility bus of the session and waits, up to
  // `seconds`, until the application of process `pid` answers there.
  bool connectToApplicationOfProcess(pid_t pid, double seconds, std::string* error) {
    const QDBusConnection session = QDBusConnection::connectToBus(QDBusConnection::SessionBus, "atspi-client-session");
    const QDBusMessage address = call(session, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress");
    if (address.type() != QDBusMessage::ReplyMessage) {
      *error = "no accessibility bus: " + address.errorMessage().toStdString();
      return false;
    }
    bus_ = QDBusConnection::connectToBus(address.arguments().value(0).toString(), "atspi-client");
    if (!bus_.isConnected()) {
      *error = "the accessibility bus does not answer";
      return false;
    }
    // The application registers its connection and then its objects.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
      for (const QString& name : bus_.interface()->registeredServiceNames().value()) {
        if (!name.startsWith(':') || name == bus_.baseService()) continue;
        if (bus_.interface()->servicePid(name).value() != uint(pid)) continue;
        const Object root{name, "/org/a11y/atspi/accessible/root"};
        if (call(bus_, root.service, root.path, kAccessible, "GetChildren").type() == QDBusMessage::ReplyMessage) {
          root_ = root;
          return true;
        }
      }
      // Polled: the application announces nothing once its objects answer.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    *error = "the application did not appear on the accessibility bus";
    return false;
  }

  // The first object, breadth first from the application, with that role
  // and name.
  std::optional<Object> find(uint32_t role, const QString& name, size_t maximumObjects = 20000) const {
    return findWhere([&](const Object& object) { return this->role(object) == role && this->name(object) == name; },
                     maximumObjects);
  }
  std::optional<Object> findIn(const Object& under, uint32_t role, const QString& name) const {
    return findWhere([&](const Object& object) { return this->role(object) == role && this->name(object) == name; },
                     20000, under);
  }
  // The first object, breadth first, of that name that offers the action.
  std::optional<Object> findWithAction(const QString& name, const QString& action,
                                       size_t maximumObjects = 20000) const {
    return findWhere(
        [&](const Object& object) { return this->name(object) == name && actions(object).contains(action); },
        maximumObjects);
  }
  // The first object below `under` (the application when none), breadth
  // first, that matches.
  std::optional<Object> findWhere(const std::function<bool(const Object&)>& matches, size_t maximumObjects = 20000,
                                  const std::optional<Object>& under = std::nullopt) const {
    if (!root_) return std::nullopt;
    std::deque<Object> pending{under.value_or(*root_)};
    for (size_t visited = 0; !pending.empty() && visited < maximumObjects; ++visited) {
      const Object object = pending.front();
      pending.pop_front();
      if (matches(object)) return object;
      for (const Object& child : children(object)) pending.push_back(child);
    }
    return std::nullopt;
  }

  QString name(const Object& object) const {
    const QDBusMessage reply = call(bus_, object.service, object.path, "org.freedesktop.DBus.Properties", "Get",
                                    {QString(kAccessible), QString("Name")});
    return reply.type() == QDBusMessage::ReplyMessage
               ? reply.arguments().value(0).value<QDBusVariant>().variant().toString()
               : QString();
  }
  uint32_t role(const Object& object) const {
    return call(bus_, object.service, object.path, kAccessible, "GetRole").arguments().value(0).toUInt();
  }
  bool hasState(const Object& object, int state) const {
    const QDBusMessage reply = call(bus_, object.service, object.path, kAccessible, "GetState");
    if (reply.type() != QDBusMessage::ReplyMessage) return false;
    QList<uint> words;
    reply.arguments().value(0).value<QDBusArgument>() >> words;
    const int word = state / 32;
    return word < words.size() && (words[word] >> (state % 32)) & 1u;
  }
  std::vector<Object> children(const Object& object) const {
    std::vector<Object> found;
    const QDBusMessage reply = call(bus_, object.service, object.path, kAccessible, "GetChildren");
    if (reply.type() != QDBusMessage::ReplyMessage) return found;
    const QDBusArgument list = reply.arguments().value(0).value<QDBusArgument>();
    list.beginArray();
    while (!list.atEnd()) {
      Object child;
      QDBusObjectPath path;
      list.beginStructure();
      list >> child.service >> path;
      list.endStructure();
      child.path = path.path();
      found.push_back(child);
    }
    list.endArray();
    return found;
  }
  QStringList actions(const Object& object) const {
    QStringList names;
    const QDBusMessage reply = call(bus_, object.service, object.path, kAction, "GetActions");
    if (reply.type() != QDBusMessage::ReplyMessage) return names;
    const QDBusArgument list = reply.arguments().value(0).value<QDBusArgument>();
    list.beginArray();
    while (!list.atEnd()) {
      QString name, description, keys;
      list.beginStructure();
      list >> name >> description >> keys;
      list.endStructure();
      names << name;
    }
    list.endArray();
    return names;
  }
  // Performs the action of that name; false when the object has none.
  bool doAction(const Object& object, const QString& action) const {
    const int index = int(actions(object).indexOf(action));
    if (index < 0) return false;
    const QDBusMessage reply = call(bus_, object.service, object.path, kAction, "DoAction", {index});
    return reply.type() == QDBusMessage::ReplyMessage && reply.arguments().value(0).toBool();
  }

 private:
  static constexpr const char* kAccessible = "org.a11y.atspi.Accessible";
  static constexpr const char* kAction = "org.a11y.atspi.Action";

  static QDBusMessage call(const QDBusConnection& bus, const QString& service, const QString& path,
                           const QString& interface, const QString& method, const QList<QVariant>& arguments = {}) {
    QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface, method);
    message.setArguments(arguments);
    return bus.call(message, QDBus::Block, 5000);
  }

  QDBusConnection bus_{QString()};
  std::optional<Object> root_;
};
