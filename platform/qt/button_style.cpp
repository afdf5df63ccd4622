/*
 * Every style query goes on to the wrapped base through QProxyStyle, except the hint that asks
 * whether dialog buttons have icons, which gets 0 whatever the widget or option.
 */
#include "button_style.h"

#include <QProxyStyle>

namespace qtui {

namespace {

class NoButtonIcons : public QProxyStyle {
public:
    explicit NoButtonIcons(QStyle* base) : QProxyStyle(base) {}

    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override
    {
        if (hint == SH_DialogButtonBox_ButtonsHaveIcons) return 0;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

}  // namespace

QStyle* WithoutButtonIcons(QStyle* base) { return new NoButtonIcons(base); }

}  // namespace qtui
