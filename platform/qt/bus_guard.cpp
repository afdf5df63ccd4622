#include "bus_guard.h"

#include <dbus/dbus.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAccessible>
#include <QApplication>
#include <QByteArray>
#include <QEvent>
#include <QMetaObject>
#include <QPointer>
#include <QString>
#include <QtGlobal>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>
#include <system_error>

#include "bridge_connection.h"
#include "platform/qt/accessibility/reader_contact.h"

namespace qtui {

namespace {

// A backstop only: the relay answers every call it carries by its deadline,
// with the bus's reply, an error of its own, or the connection cut.
constexpr int kCallTimeoutMs = 2000;

// Where only the session bus's accessibility service can name the
// accessibility bus, a service that does not answer in time is asked again,
// this often and for this long: a slow moment costs the screen reader that
// moment, not the run.
constexpr std::chrono::milliseconds kLookupPause{150};
constexpr std::chrono::seconds kLookupPatience{20};

std::string Environment(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

// The session bus as libdbus would find it, short of launching one: the
// environment's address, else the user's bus in the runtime folder.
std::string SessionBusAddress()
{
    std::string named = Environment("DBUS_SESSION_BUS_ADDRESS");
    if (!named.empty()) return named;
    std::string runtime = Environment("XDG_RUNTIME_DIR");
    if (runtime.empty()) return {};
    std::string path = runtime + "/bus";
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode) || info.st_uid != ::getuid()) return {};
    // The path goes into an address, where only some bytes stand for themselves.
    char* escaped = dbus_address_escape_value(path.c_str());
    if (escaped == nullptr) return {};
    std::string address = std::string("unix:path=") + escaped;
    dbus_free(escaped);
    return address;
}

// One call to the accessibility service; never starts the service. late is
// set when the call went unanswered in time, as against refused: a service
// that is not there says so at once. refused, where given, is set when the
// service itself answered with an error: it does not know the question.
DBusMessage* Ask(DBusConnection* bus, DBusMessage* call, bool& late, bool* refused = nullptr)
{
    if (call == nullptr) return nullptr;
    dbus_message_set_auto_start(call, FALSE);
    DBusError error;
    dbus_error_init(&error);
    DBusMessage* reply = dbus_connection_send_with_reply_and_block(bus, call, kCallTimeoutMs, &error);
    if (reply == nullptr && (dbus_error_has_name(&error, DBUS_ERROR_NO_REPLY) ||
                             dbus_error_has_name(&error, DBUS_ERROR_TIMEOUT) ||
                             dbus_error_has_name(&error, DBUS_ERROR_TIMED_OUT)))
        late = true;
    else if (reply == nullptr && refused != nullptr)
        *refused = dbus_error_has_name(&error, DBUS_ERROR_UNKNOWN_INTERFACE) ||
                   dbus_error_has_name(&error, DBUS_ERROR_UNKNOWN_METHOD) ||
                   dbus_error_has_name(&error, DBUS_ERROR_UNKNOWN_PROPERTY) ||
                   dbus_error_has_name(&error, DBUS_ERROR_INVALID_ARGS);
    dbus_error_free(&error);
    dbus_message_unref(call);
    return reply;
}

// The accessibility service's status flags that say accessibility is on: a
// screen reader runs, or something else asked for it. Releases differ in
// which they have (at-spi 2.62 keeps IsEnabled alone), so all of the status
// is asked for at once and whichever of them is there is read. A service
// that refuses the question has answered: it has no such status, which is
// off; only a call that went unanswered leaves the status unknown.
constexpr const char* kOnFlags[] = {"IsEnabled", "ScreenReaderEnabled"};

bool IsOnFlag(const char* name)
{
    for (const char* flag : kOnFlags)
        if (std::strcmp(name, flag) == 0) return true;
    return false;
}

enum class Status { kOff, kOn, kUnanswered };

// Qt's rule for switching accessibility on: either flag is true.
Status ReadStatus(DBusConnection* bus, bool& late)
{
    DBusMessage* call =
        dbus_message_new_method_call("org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "GetAll");
    const char* status = "org.a11y.Status";
    if (call != nullptr && !dbus_message_append_args(call, DBUS_TYPE_STRING, &status, DBUS_TYPE_INVALID)) {
        dbus_message_unref(call);
        return Status::kUnanswered;
    }
    bool refused = false;
    DBusMessage* reply = Ask(bus, call, late, &refused);
    if (reply == nullptr) return refused ? Status::kOff : Status::kUnanswered;
    bool on = false;
    DBusMessageIter args, entries;
    if (dbus_message_iter_init(reply, &args) && dbus_message_iter_get_arg_type(&args) == DBUS_TYPE_ARRAY) {
        dbus_message_iter_recurse(&args, &entries);
        for (; dbus_message_iter_get_arg_type(&entries) == DBUS_TYPE_DICT_ENTRY; dbus_message_iter_next(&entries)) {
            DBusMessageIter entry, value;
            const char* name = nullptr;
            dbus_message_iter_recurse(&entries, &entry);
            if (dbus_message_iter_get_arg_type(&entry) != DBUS_TYPE_STRING) continue;
            dbus_message_iter_get_basic(&entry, &name);
            if (!dbus_message_iter_next(&entry) || dbus_message_iter_get_arg_type(&entry) != DBUS_TYPE_VARIANT)
                continue;
            dbus_message_iter_recurse(&entry, &value);
            if (dbus_message_iter_get_arg_type(&value) != DBUS_TYPE_BOOLEAN || !IsOnFlag(name)) continue;
            dbus_bool_t flag = FALSE;
            dbus_message_iter_get_basic(&value, &flag);
            on = on || flag != FALSE;
        }
    }
    dbus_message_unref(reply);
    return on ? Status::kOn : Status::kOff;
}

std::string AddressFromService(DBusConnection* bus, bool& late)
{
    DBusMessage* reply =
        Ask(bus, dbus_message_new_method_call("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress"), late);
    if (reply == nullptr) return {};
    const char* address = nullptr;
    std::string found;
    DBusError error;
    dbus_error_init(&error);
    if (dbus_message_get_args(reply, &error, DBUS_TYPE_STRING, &address, DBUS_TYPE_INVALID) && address != nullptr)
        found = address;
    dbus_error_free(&error);
    dbus_message_unref(reply);
    return found;
}

// Says Hello, which a bus wants first, by hand: libdbus's own registration
// holds a lock of libdbus's, one the toolkit's D-Bus thread takes too, for
// the whole call, and a greeting the relay cuts off then waits for another
// lock that thread holds. Nothing here holds a lock of libdbus's beyond this
// connection's own. A greeting that fails is no late answer: a session bus
// that cannot be reached is not asked again.
bool Greet(DBusConnection* bus)
{
    bool late = false;
    DBusMessage* reply =
        Ask(bus, dbus_message_new_method_call(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS, "Hello"), late);
    if (reply == nullptr) return false;
    dbus_message_unref(reply);
    return true;
}

// What the session bus's accessibility service says: its status (unless it
// need not be asked), and, when that is on and no address is known yet, its
// bus; late when the session bus was reached but the service missed a
// deadline, so that asking again may get the answer.
struct ServiceAnswer {
    Status status = Status::kUnanswered;
    std::string address;
    bool late = false;
};

// Runs use on a private connection to the session bus, greeted by hand,
// and closes it; false when the bus could not be reached or greeted.
template <typename Use>
bool OnSessionBus(const std::string& sessionAddress, Use&& use)
{
    DBusError error;
    dbus_error_init(&error);
    DBusConnection* bus = dbus_connection_open_private(sessionAddress.c_str(), &error);
    dbus_error_free(&error);
    if (bus == nullptr) return false;
    dbus_connection_set_exit_on_disconnect(bus, FALSE);
    bool greeted = Greet(bus);
    if (greeted) use(bus);
    dbus_connection_close(bus);
    dbus_connection_unref(bus);
    return greeted;
}

ServiceAnswer AskService(const std::string& sessionAddress, bool askStatus, bool askAddress)
{
    ServiceAnswer answer;
    OnSessionBus(sessionAddress, [&](DBusConnection* bus) {
        answer.status = askStatus ? ReadStatus(bus, answer.late) : Status::kOn;
        if (askAddress && answer.status == Status::kOn) answer.address = AddressFromService(bus, answer.late);
    });
    return answer;
}

}  // namespace

// Whether accessibility is on, once the lookup knows, and who on the GUI
// thread waits to hear it.
struct BusGuard::Decision {
    std::mutex mutex;
    std::optional<bool> on;
    QObject* waiting = nullptr;
    std::function<void()> tell;
    // Set when the guard goes: a lookup still asking stops.
    bool stopping = false;
    std::condition_variable stopped;
};

namespace {

// Switches the bridge on once the first window is painted and accessibility
// is known to be on, which may be long after the start: a screen reader that
// starts later switches the status on. On, the bridge registers the program
// with the accessibility registry and waits for the answers (Qt 6.4 makes
// those calls synchronously); a stalled registry then costs a deadline,
// which must not hold up the window. A bridge that was refused while it was
// not yet known whether accessibility is on connects again first, to the
// address given; one without an address was refused by a known bus itself,
// and is not made to wait for it again.
class BridgeSwitch : public QObject {
public:
    BridgeSwitch(QObject* bridge, QString address, std::shared_ptr<BusGuard::Decision> decision,
                 accessibility::ReaderContact* contact)
        : QObject(qApp), bridge_(bridge), address_(std::move(address)), decision_(std::move(decision)),
          contact_(contact)
    {
        std::lock_guard<std::mutex> lock(decision_->mutex);
        decision_->waiting = this;
        decision_->tell = [this] { QMetaObject::invokeMethod(this, [this] { Switch(); }, Qt::QueuedConnection); };
        qApp->installEventFilter(this);
    }

    ~BridgeSwitch() override
    {
        std::lock_guard<std::mutex> lock(decision_->mutex);
        decision_->waiting = nullptr;
        decision_->tell = nullptr;
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && !painted_) {
            painted_ = true;
            qApp->removeEventFilter(this);
            Switch();
        }
        return QObject::eventFilter(watched, event);
    }

private:
    void Switch()
    {
        std::optional<bool> on;
        {
            std::lock_guard<std::mutex> lock(decision_->mutex);
            on = decision_->on;
        }
        if (!painted_ || !on || done_) return;
        done_ = true;
        if (*on && bridge_ != nullptr && contact_ != nullptr &&
            (BridgeConnected(bridge_) || (!address_.isEmpty() && ConnectBridgeAgain(bridge_, address_))))
            contact_->SwitchOn();
        deleteLater();
    }

    QPointer<QObject> bridge_;
    QString address_;
    std::shared_ptr<BusGuard::Decision> decision_;
    QPointer<accessibility::ReaderContact> contact_;
    bool painted_ = false;
    bool done_ = false;
};

void Decide(BusGuard::Decision& decision, bool on)
{
    std::lock_guard<std::mutex> lock(decision.mutex);
    decision.on = on;
    if (decision.tell) decision.tell();
}

}  // namespace

BusGuard::BusGuard(const std::string& rootWindowBus) : decision_(std::make_shared<Decision>())
{
    std::string session = SessionBusAddress();
    std::string known = Environment("AT_SPI_BUS_ADDRESS");
    bool alwaysOn = std::getenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON") != nullptr;

    int sessionRoute = relay_.AddRoute();
    int accessibilityRoute = accessibilityRoute_ = relay_.AddRoute();
    relay_.Resolve(sessionRoute, session);
    qputenv("DBUS_SESSION_BUS_ADDRESS", QByteArray::fromStdString(relay_.Address(sessionRoute)));
    qputenv("AT_SPI_BUS_ADDRESS", QByteArray::fromStdString(relay_.Address(accessibilityRoute)));
    // Qt 6.5 and later ask the desktop portal on the session bus at start,
    // for services the program never uses: it asks nothing.
    qputenv("QT_NO_XDG_DESKTOP_PORTAL", "1");

    if (known.empty()) known = rootWindowBus;
    // The toolkit must wait neither for the session bus nor for the lookup:
    // the relay refuses it at once until the route is resolved, and it is
    // connected again once accessibility is known to be on. A known bus is
    // reached at once only where accessibility is always on: elsewhere a
    // toolkit that reaches it switches its bridge on by itself (Qt 6.5 and
    // later do, on the loop's first turn), whether a screen reader runs or not.
    bool knownAndAlwaysOn = alwaysOn && !known.empty();
    if (knownAndAlwaysOn) relay_.Resolve(accessibilityRoute, known);
    connectAgain_ = !knownAndAlwaysOn;
    // Only the session bus's accessibility service knows whether
    // accessibility is on; without one, only the environment can say so.
    if (session.empty() || knownAndAlwaysOn) {
        relay_.Resolve(accessibilityRoute, {});
        Decide(*decision_, knownAndAlwaysOn);
        return;
    }
    // The session bus is asked through the relay too, so a silent one costs
    // the lookup no more than it would cost the toolkit. A status that does
    // not come in time leaves a known bus on: a screen reader is not lost to
    // a slow moment, where nobody's asking costs only the bridge's work.
    try {
        lookup_ = std::thread([this, accessibilityRoute, alwaysOn, known, via = relay_.Address(sessionRoute)] {
            // Without a known bus, a service that did not answer in time is
            // asked again until it does; one that is not there, or a session
            // bus that cannot be reached, is not.
            auto ask = [&](bool askStatus) {
                ServiceAnswer answer = AskService(via, askStatus, known.empty());
                auto giveUp = std::chrono::steady_clock::now() + kLookupPatience;
                while (known.empty() && answer.late) {
                    std::unique_lock<std::mutex> lock(decision_->mutex);
                    if (decision_->stopped.wait_for(lock, kLookupPause, [this] { return decision_->stopping; }) ||
                        std::chrono::steady_clock::now() > giveUp)
                        break;
                    lock.unlock();
                    answer = AskService(via, askStatus, true);
                }
                return answer;
            };
            ServiceAnswer answer = ask(!alwaysOn);
            bool on = answer.status == Status::kOn || (answer.status == Status::kUnanswered && !known.empty());
            // Off is not off for good: a screen reader that starts later
            // switches the status on, and the program joins it then.
            if (answer.status == Status::kOff) {
                OnSessionBus(via, [&](DBusConnection* bus) {
                    on = statusWatch_.WaitUntilOn(bus, [](DBusConnection* watched) {
                        bool late = false;
                        return ReadStatus(watched, late) == Status::kOn;
                    });
                });
                if (on && known.empty()) answer = ask(false);
            }
            relay_.Resolve(accessibilityRoute, !on ? std::string() : known.empty() ? answer.address : known);
            Decide(*decision_, on);
        });
    } catch (const std::system_error&) {
        relay_.Resolve(accessibilityRoute, {});
        Decide(*decision_, knownAndAlwaysOn);
    }
}

void BusGuard::JoinAccessibilityBus()
{
    // Built here first, before anything asks Qt about accessibility, since
    // that would build it too.
    QObject* bridge = AccessibilityBridge();
    {
        std::lock_guard<std::mutex> lock(decision_->mutex);
        if (decision_->on == false) return;
    }
    if (bridge == nullptr) return;
    auto* contact = new accessibility::ReaderContact(relay_, accessibilityRoute_, bridge, qApp);
    if (QAccessible::isActive()) {
        contact->SwitchOn();
        return;
    }
    // Qt 6.4 tells its bridge that the bus named by AT_SPI_BUS_ADDRESS is
    // connected before the bridge listens for it, so the bridge would stay
    // silent; it is told once more, now that it listens.
    new BridgeSwitch(bridge, connectAgain_ ? QString::fromStdString(relay_.Address(accessibilityRoute_)) : QString(),
                     decision_, contact);
}

BusGuard::~BusGuard()
{
    {
        std::lock_guard<std::mutex> lock(decision_->mutex);
        decision_->stopping = true;
    }
    decision_->stopped.notify_all();
    statusWatch_.Stop();
    if (lookup_.joinable()) lookup_.join();
}

}  // namespace qtui
