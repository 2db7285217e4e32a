#pragma once

#include "InteractionValue.h"
#include "ThemeColor.h"

#include <QAbstractButton>
#include <QImage>
#include <QRectF>

#include <functional>
#include <memory>
#include <optional>

namespace korvel {

class BusySpinner;
class HoverFeedback;

// The one button of the application: push buttons, icon buttons, sidebar
// entries, tabs, segments, check boxes and switches are all ActionButtons in
// one of ten styles. It draws itself completely, animates hover, press,
// selection, availability and keyboard focus, can show a busy spinner, and
// runs its handler when clicked. Titles are source strings, translated when set.
class ActionButton : public QAbstractButton
{
    Q_OBJECT

public:
    enum class Style { standard, primary, link, icon, navigation, tab, choice, check, checkLabel, toggle };
    // What a click does to the on/off state before the handler runs.
    enum class ButtonType { momentary, toggle, radio };

    ActionButton(const QString &title, const QString &symbol = {}, bool primary = false,
                  std::optional<Style> style = std::nullopt, std::optional<double> height = std::nullopt,
                  std::function<void()> handler = {}, QWidget *parent = nullptr);
    ~ActionButton() override;

    // The default height of each style.
    static double defaultHeight(Style style);

    QString title() const { return text(); }
    void setTitle(const QString &source);

    Style style() const { return m_style; }
    QString symbol() const { return m_symbol; }
    void setSymbol(const QString &symbol);
    QString subtitle() const { return m_subtitle; }
    void setSubtitle(const QString &subtitle);
    QString badge() const { return m_badge; }
    void setBadge(const QString &badge);
    QImage image() const { return m_image; }
    void setImage(const QImage &image);

    bool alignsIconColumn() const { return m_alignsIconColumn; }
    void setAlignsIconColumn(bool aligns);
    bool choiceFilled() const { return m_choiceFilled; }
    void setChoiceFilled(bool filled);
    double choiceFont() const { return m_choiceFont; }
    void setChoiceFont(double size);
    std::optional<ThemeColor> customColor() const { return m_customColor; }
    void setCustomColor(std::optional<ThemeColor> color);
    std::optional<ThemeColor> customFill() const { return m_customFill; }
    void setCustomFill(std::optional<ThemeColor> color);

    // The button's own height (always set by the constructor).
    std::optional<double> heightConstraint() const { return m_height; }
    void setHeightConstraint(std::optional<double> height);

    // Toggle and radio buttons, check boxes and switches are checkable
    // QAbstractButtons: their on/off state is Qt's checked state, which
    // assistive technologies read. Radio buttons are auto-exclusive among
    // their sibling radio buttons.
    ButtonType buttonType() const { return m_type; }
    void setButtonType(ButtonType type);
    bool state() const { return isCheckable() ? isChecked() : m_state; }
    void setState(bool on);

    bool isBusy() const { return m_busy; }
    void setBusy(bool busy);
    BusySpinner *busyIndicator();

    void setHandler(std::function<void()> handler) { m_handler = std::move(handler); }
    // Sets the accessible name; an untitled or icon button also shows it as its tool tip.
    void setAccessibilityLabel(const QString &label);

    double cornerRadius() const;

    InteractionValue &hover();
    InteractionValue &press();
    InteractionValue &selection();
    InteractionValue &availability();
    InteractionValue &focusValue();
    HoverFeedback &hoverTracking();

    // Runs the handler unless the button is disabled.
    void invoke();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

    // Where the parts of the button are painted, in its own coordinates. In a
    // right-to-left interface language they trade sides (icon right of the
    // title, box right of its text, knob on the left when on).
    struct Parts
    {
        QRectF icon;     // null without an icon
        QRectF title;    // null without a title
        QRectF subtitle; // null without a subtitle
        QRectF badge;    // the pill; null without a badge
        QRectF mark;     // the box of a labelled check box, the knob of a switch
    };
    Parts parts() const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;
    bool event(QEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void nextCheckState() override;
    void checkStateSet() override;

private:
    std::unique_ptr<InteractionValue> makeValue(double start);
    void clickedByUser();
    void drawCheckLabel(QPainter &painter, double a);
    void drawToggle(QPainter &painter, double a);
    void drawStandard(QPainter &painter, double a);
    bool hasIcon() const;
    QFont titleFont() const;
    double iconSize() const;
    double iconGap() const;

    std::function<void()> m_handler;
    Style m_style;
    QString m_symbol;
    QString m_subtitle;
    QString m_badge;
    QImage m_image;
    bool m_alignsIconColumn = false;
    bool m_choiceFilled = false;
    double m_choiceFont = 13;
    std::optional<ThemeColor> m_customColor;
    std::optional<ThemeColor> m_customFill;
    std::optional<double> m_height;
    ButtonType m_type = ButtonType::momentary;
    bool m_state = false;
    bool m_busy = false;
    bool m_keyboardFocus = false;
    std::unique_ptr<InteractionValue> m_hover;
    std::unique_ptr<InteractionValue> m_press;
    std::unique_ptr<InteractionValue> m_selection;
    std::unique_ptr<InteractionValue> m_availability;
    std::unique_ptr<InteractionValue> m_focus;
    HoverFeedback *m_hoverTracking = nullptr;
    BusySpinner *m_spinner = nullptr;
};

} // namespace korvel
