/*
 * Looks among the bridge's direct children for the object that has both slots, then calls them by
 * name on the caller's thread, so each slot has finished when its function returns. A null from
 * the lookup may be passed straight on: the calls then return false.
 */
#include "bridge_slots.h"

#include <QMetaObject>
#include <QObject>
#include <QString>

namespace qtui::accessibility {

namespace {

// Both signatures stay in Qt's normalized form, without spaces, since indexOfMethod matches the
// text exactly and gives -1 otherwise.
constexpr const char* kListenersSignature = "eventListenerRegistered(QString,QString)";
constexpr const char* kActivatedSignature = "windowActivated(QObject*,bool)";

bool Offers(const QObject* object, const char* signature)
{
    return object->metaObject()->indexOfMethod(signature) >= 0;
}

}  // namespace

QObject* ReaderAdaptor(QObject* bridge)
{
    if (bridge == nullptr) return nullptr;
    for (QObject* child : bridge->children())
        if (Offers(child, kListenersSignature) && Offers(child, kActivatedSignature)) return child;
    return nullptr;
}

bool AskListenersAgain(QObject* adaptor)
{
    // Who registered is not consulted: the registry is asked for everyone.
    return adaptor != nullptr && QMetaObject::invokeMethod(adaptor, "eventListenerRegistered", Qt::DirectConnection,
                                                           Q_ARG(QString, QString()), Q_ARG(QString, QString()));
}

bool TellActivated(QObject* adaptor, QObject* window)
{
    // True means only that the slot was found and run, not that any reader was told.
    return adaptor != nullptr && window != nullptr &&
           QMetaObject::invokeMethod(adaptor, "windowActivated", Qt::DirectConnection, Q_ARG(QObject*, window),
                                     Q_ARG(bool, true));
}

}  // namespace qtui::accessibility
