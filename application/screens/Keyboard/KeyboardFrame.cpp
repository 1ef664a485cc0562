/*
 * An on-screen keyboard that turns button clicks into key events sent to one target object. The
 * kKeys table drives the fonts, the click wiring through connectKeyCodes, the letter captions on
 * shift and the lookup by code in keyFor. setMainMode stores the mode and picks the visible keys,
 * and arrangeForShift then swaps the punctuation pairs and letter case according to that stored
 * mode, so the mode must be set before shift is applied, as initialize does. Nothing is sent until
 * setObject gives a target; the date-time key types the clock's time as digits through the same
 * inputKey path.
 */
#include "Keyboard/KeyboardFrame.h"

#include "Common/StickEject.h"
#include "Keyboard/KeyboardLook.h"
#include "KovaCore/Fonts.h"
#include "Message/MessageDlg.h"
#include "ui_KeyboardFrame.h"

#include "platform/Log.h"


namespace {

// Every key that sends one fixed code. Letters send the upper-case code.
const KeyCode<Ui::KeyboardFrame> kKeys[] = {
    {&Ui::KeyboardFrame::BUTTON_KEY_0, Qt::Key_0},
    {&Ui::KeyboardFrame::BUTTON_KEY_1, Qt::Key_1},
    {&Ui::KeyboardFrame::BUTTON_KEY_2, Qt::Key_2},
    {&Ui::KeyboardFrame::BUTTON_KEY_3, Qt::Key_3},
    {&Ui::KeyboardFrame::BUTTON_KEY_4, Qt::Key_4},
    {&Ui::KeyboardFrame::BUTTON_KEY_5, Qt::Key_5},
    {&Ui::KeyboardFrame::BUTTON_KEY_6, Qt::Key_6},
    {&Ui::KeyboardFrame::BUTTON_KEY_7, Qt::Key_7},
    {&Ui::KeyboardFrame::BUTTON_KEY_8, Qt::Key_8},
    {&Ui::KeyboardFrame::BUTTON_KEY_9, Qt::Key_9},
    {&Ui::KeyboardFrame::BUTTON_KEY_A, Qt::Key_A},
    {&Ui::KeyboardFrame::BUTTON_KEY_B, Qt::Key_B},
    {&Ui::KeyboardFrame::BUTTON_KEY_C, Qt::Key_C},
    {&Ui::KeyboardFrame::BUTTON_KEY_D, Qt::Key_D},
    {&Ui::KeyboardFrame::BUTTON_KEY_E, Qt::Key_E},
    {&Ui::KeyboardFrame::BUTTON_KEY_F, Qt::Key_F},
    {&Ui::KeyboardFrame::BUTTON_KEY_G, Qt::Key_G},
    {&Ui::KeyboardFrame::BUTTON_KEY_H, Qt::Key_H},
    {&Ui::KeyboardFrame::BUTTON_KEY_I, Qt::Key_I},
    {&Ui::KeyboardFrame::BUTTON_KEY_J, Qt::Key_J},
    {&Ui::KeyboardFrame::BUTTON_KEY_K, Qt::Key_K},
    {&Ui::KeyboardFrame::BUTTON_KEY_L, Qt::Key_L},
    {&Ui::KeyboardFrame::BUTTON_KEY_M, Qt::Key_M},
    {&Ui::KeyboardFrame::BUTTON_KEY_N, Qt::Key_N},
    {&Ui::KeyboardFrame::BUTTON_KEY_O, Qt::Key_O},
    {&Ui::KeyboardFrame::BUTTON_KEY_P, Qt::Key_P},
    {&Ui::KeyboardFrame::BUTTON_KEY_Q, Qt::Key_Q},
    {&Ui::KeyboardFrame::BUTTON_KEY_R, Qt::Key_R},
    {&Ui::KeyboardFrame::BUTTON_KEY_S, Qt::Key_S},
    {&Ui::KeyboardFrame::BUTTON_KEY_T, Qt::Key_T},
    {&Ui::KeyboardFrame::BUTTON_KEY_U, Qt::Key_U},
    {&Ui::KeyboardFrame::BUTTON_KEY_V, Qt::Key_V},
    {&Ui::KeyboardFrame::BUTTON_KEY_W, Qt::Key_W},
    {&Ui::KeyboardFrame::BUTTON_KEY_X, Qt::Key_X},
    {&Ui::KeyboardFrame::BUTTON_KEY_Y, Qt::Key_Y},
    {&Ui::KeyboardFrame::BUTTON_KEY_Z, Qt::Key_Z},
    {&Ui::KeyboardFrame::BUTTON_KEY_BAR, Qt::Key_Minus},
    {&Ui::KeyboardFrame::BUTTON_KEY_UNDER_BAR, Qt::Key_Underscore},
    {&Ui::KeyboardFrame::BUTTON_KEY_COMMA, Qt::Key_Comma},
    {&Ui::KeyboardFrame::BUTTON_KEY_DOT, Qt::Key_Period},
    {&Ui::KeyboardFrame::BUTTON_KEY_QUESTION, Qt::Key_Question},
    {&Ui::KeyboardFrame::BUTTON_KEY_SLASH, Qt::Key_Slash},
    {&Ui::KeyboardFrame::BUTTON_KEY_TILDE, Qt::Key_AsciiTilde},
    {&Ui::KeyboardFrame::BUTTON_KEY_EM, Qt::Key_Exclam},
    {&Ui::KeyboardFrame::BUTTON_KEY_AT, Qt::Key_At},
    {&Ui::KeyboardFrame::BUTTON_KEY_SHARP, Qt::Key_NumberSign},
    {&Ui::KeyboardFrame::BUTTON_KEY_DOLLAR, Qt::Key_Dollar},
    {&Ui::KeyboardFrame::BUTTON_KEY_PERCENT, Qt::Key_Percent},
    {&Ui::KeyboardFrame::BUTTON_KEY_CA, Qt::Key_AsciiCircum},
    {&Ui::KeyboardFrame::BUTTON_KEY_AND, Qt::Key_Ampersand},
    {&Ui::KeyboardFrame::BUTTON_KEY_ASTERISK, Qt::Key_Asterisk},
    {&Ui::KeyboardFrame::BUTTON_KEY_PLUS, Qt::Key_Plus},
    {&Ui::KeyboardFrame::BUTTON_KEY_GRAVE_ACCENT, Qt::Key_QuoteLeft},
    {&Ui::KeyboardFrame::BUTTON_KEY_LEFT_P, Qt::Key_ParenLeft},
    {&Ui::KeyboardFrame::BUTTON_KEY_RIGHT_P, Qt::Key_ParenRight},
    {&Ui::KeyboardFrame::BUTTON_KEY_COLON, Qt::Key_Colon},
    {&Ui::KeyboardFrame::BUTTON_KEY_SEMI_COLON, Qt::Key_Semicolon},
    {&Ui::KeyboardFrame::BUTTON_KEY_DOUBLE, Qt::Key_QuoteDbl},
    {&Ui::KeyboardFrame::BUTTON_KEY_SINGLE, Qt::Key_Apostrophe},
    {&Ui::KeyboardFrame::BUTTON_KEY_LEFT_AB, Qt::Key_Less},
    {&Ui::KeyboardFrame::BUTTON_KEY_RIGHT_AB, Qt::Key_Greater},
    {&Ui::KeyboardFrame::BUTTON_KEY_LEFT_CB, Qt::Key_BraceLeft},
    {&Ui::KeyboardFrame::BUTTON_KEY_RIGHT_CB, Qt::Key_BraceRight},
    {&Ui::KeyboardFrame::BUTTON_KEY_LEFT_SB, Qt::Key_BracketLeft},
    {&Ui::KeyboardFrame::BUTTON_KEY_RIGHT_SB, Qt::Key_BracketRight},
    {&Ui::KeyboardFrame::BUTTON_KEY_BACK_SLASH, Qt::Key_Backslash},
    {&Ui::KeyboardFrame::BUTTON_KEY_PIPE, Qt::Key_Bar},
    {&Ui::KeyboardFrame::BUTTON_KEY_EQUAL, Qt::Key_Equal},
    {&Ui::KeyboardFrame::BUTTON_KEY_SPACE, Qt::Key_Space},
    {&Ui::KeyboardFrame::BUTTON_KEY_BACK_SPACE, Qt::Key_Backspace},
    {&Ui::KeyboardFrame::BUTTON_ENTER, Qt::Key_Enter},
};

// Relies on Qt's letter codes Key_A..Key_Z being contiguous and equal to the upper-case ASCII
// letters, which is also why kKeys holds upper-case codes only.
bool isLetter(int code)
{
    return code >= Qt::Key_A && code <= Qt::Key_Z;
}

// The codes setEnabled(int, bool) knows.
bool isSwitchable(int code)
{
    // Digits 0 to 9, the letters, minus, comma, period and Enter; any other code, even one in
    // kKeys such as Key_Slash, is ignored by setEnabled(int, bool).
    return (code >= Qt::Key_0 && code <= Qt::Key_9) || isLetter(code) || code == Qt::Key_Minus
           || code == Qt::Key_Comma || code == Qt::Key_Period || code == Qt::Key_Enter;
}

// Resource prefix handed to imageKeyStyle for the date-time key's images.
const QString kImagePrefix = QStringLiteral(":/Keyboard");

}  // namespace

// m_clock defaults to the current local time; setClock can replace it later. initialize runs last
// because it touches widgets that setupUi creates.
KeyboardFrame::KeyboardFrame(QWidget* parent)
    : QFrame(parent), ui(new Ui::KeyboardFrame), m_clock([] { return QDateTime::currentDateTime(); })
{
    initKeyboardResources();
    ui->setupUi(this);
    ui->BUTTON_KEY_ADD_DATE_TIME->setStyleSheet(imageKeyStyle(kImagePrefix, QStringLiteral("adddatetime")));
    setFont();
    // Every button in kKeys calls inputKey with its table code when clicked.
    connectKeyCodes(ui, kKeys, this, [this](int code) { inputKey(code); });
    initialize();
}

KeyboardFrame::~KeyboardFrame()
{
    // ui is created in the constructor and owned by the frame, so it is deleted here.
    delete ui;
}

// Enter and Space are also in kKeys, so they first get the normal font in the loop; the heavier
// font must be applied after the loop to override it.
void KeyboardFrame::setFont()
{
    const QFont normal = notoSans(24, QFont::Normal);
    for (const auto& key : kKeys)
        (ui->*key.button)->setFont(normal);
    ui->BUTTON_KEY_SPECIAL->setFont(normal);
    ui->BUTTON_KEY_ALPHABET->setFont(normal);
    const QFont heavier = notoSans(24, 63);
    ui->BUTTON_ENTER->setFont(heavier);
    ui->BUTTON_KEY_SPACE->setFont(heavier);
}

// Clears the target first, so nothing this method triggers reaches an object.
void KeyboardFrame::initialize()
{
    KLOG_ENTER;
    m_pTarget = nullptr;
    // Default mode shows Print and Eject; the next two lines hide them again for the initial
    // layout.
    setMainMode(KEYBOARD_MODE_DEFAULT);
    ui->BUTTON_KEY_PRINT->hide();
    ui->BUTTON_KEY_EJECT->hide();
    // Lays out the unshifted keys for the default mode; it does not change the shift button's
    // checked state, and its Key_Shift is dropped because the target is null.
    on_BUTTON_KEY_SHIFT_L_clicked(false);
    ui->BUTTON_KEY_DOT->show();
    ui->BUTTON_KEY_BAR->show();
    ui->BUTTON_KEY_COMMA->hide();
    ui->BUTTON_KEY_UNDER_BAR->hide();
}

void KeyboardFrame::setObject(QObject* target)
{
    m_pTarget = target;
}

void KeyboardFrame::setClock(std::function<QDateTime()> clock)
{
    m_clock = std::move(clock);
}

// Key events are dropped while no target is set.
void KeyboardFrame::inputKey(int key)
{
    if (!m_pTarget)
        return;
    // The shift state is read at send time, so a letter goes out as its upper-case code plus
    // ShiftModifier when shift is checked; the text argument is always empty.
    const Qt::KeyboardModifiers modifiers = ui->BUTTON_KEY_SHIFT_L->isChecked() ? Qt::ShiftModifier : Qt::NoModifier;
    sendKeyPair(m_pTarget, key, modifiers, QString());
}

// Only the keys named in each case change; any other key keeps the state a previous mode or shift
// left it in. The Enter caption is reset to "Enter" first so only the save-type modes show "Save".
void KeyboardFrame::setMainMode(KeyboardMode mode)
{
    KLOG_ENTER;
    KLOG_VALUE("mode", mode);
    m_mode = mode;
    setEnterKeyText(QStringLiteral("Enter"));
    QPushButton* dateTime = ui->BUTTON_KEY_ADD_DATE_TIME;
    // Every mode is handled; m_mode is later read by arrangeForShift.
    switch (mode) {
    case KEYBOARD_MODE_DEFAULT:
        ui->BUTTON_KEY_PRINT->show();
        ui->BUTTON_KEY_EJECT->show();
        dateTime->setGeometry(172, 189, 71, 57);
        dateTime->show();
        ui->BUTTON_KEY_BAR->show();
        ui->BUTTON_KEY_SPECIAL->hide();
        ui->BUTTON_KEY_DOT->hide();
        ui->BUTTON_KEY_SLASH->hide();
        break;
    case KEYBOARD_MODE_WIFI_PASSWORD:
        ui->BUTTON_KEY_SPECIAL->show();
        ui->BUTTON_KEY_BAR->show();
        ui->BUTTON_KEY_DOT->show();
        ui->BUTTON_KEY_QUESTION->show();
        ui->FRAME_BUTTONS_SPECIAL->hide();
        ui->BUTTON_KEY_PRINT->hide();
        dateTime->hide();
        ui->BUTTON_KEY_EJECT->hide();
        break;
    case KEYBOARD_MODE_SAVE_FILE:
    case KEYBOARD_MODE_PROTOCOL:
    case KEYBOARD_MODE_BASE_NAME: {
        // Only SAVE_FILE gets the short date-time image and position and shows Eject; PROTOCOL and
        // BASE_NAME get the long image across the left of the row and hide Eject.
        const bool shortKey = mode == KEYBOARD_MODE_SAVE_FILE;
        dateTime->setStyleSheet(
            imageKeyStyle(kImagePrefix, shortKey ? QStringLiteral("adddatetime") : QStringLiteral("adddatetime_long")));
        if (shortKey)
            dateTime->setGeometry(172, 189, 71, 57);
        else
            dateTime->setGeometry(18, 189, 224, 57);
        // The date-time key stays visible but cannot be pressed in BASE_NAME.
        dateTime->setEnabled(mode != KEYBOARD_MODE_BASE_NAME);
        dateTime->show();
        ui->BUTTON_KEY_EJECT->setVisible(shortKey);
        ui->BUTTON_KEY_BAR->show();
        ui->FRAME_BUTTONS_SPECIAL->hide();
        ui->BUTTON_KEY_PRINT->hide();
        ui->BUTTON_KEY_SPECIAL->hide();
        ui->BUTTON_KEY_DOT->hide();
        ui->BUTTON_KEY_SLASH->hide();
        ui->BUTTON_KEY_QUESTION->hide();
        ui->BUTTON_KEY_COMMA->hide();
        setEnterKeyText(QStringLiteral("Save"));
        break;
    }
    }
}

// Layout first, then Key_Shift is sent with modifiers taken from the button's checked state, not
// from `checked`.
void KeyboardFrame::on_BUTTON_KEY_SHIFT_L_clicked(bool checked)
{
    arrangeForShift(checked);
    inputKey(Qt::Key_Shift);
}

// Goes through the shift slot, so it also sends Key_Shift to the target; it does not check or
// uncheck the shift button itself.
void KeyboardFrame::setUpperMode(bool upper)
{
    on_BUTTON_KEY_SHIFT_L_clicked(upper);
}

// `shown` is the pair key for the new state (underscore when upper, minus when lower) and `other`
// its counterpart. Each mode swaps a different set: default also swaps dot and comma; Wi-Fi works
// on the three-key trios; save and protocol swap the pair only; base name raises the new key but
// leaves the old one visible beneath it.
void KeyboardFrame::arrangeForShift(bool upper)
{
    QPushButton* shown = upper ? ui->BUTTON_KEY_UNDER_BAR : ui->BUTTON_KEY_BAR;
    QPushButton* other = upper ? ui->BUTTON_KEY_BAR : ui->BUTTON_KEY_UNDER_BAR;
    switch (m_mode) {
    case KEYBOARD_MODE_DEFAULT:
        ui->BUTTON_KEY_DOT->setVisible(!upper);
        ui->BUTTON_KEY_COMMA->setVisible(upper);
        shown->show();
        shown->raise();
        other->hide();
        break;
    case KEYBOARD_MODE_WIFI_PASSWORD:
        // Only the keys of the new state are touched: the pair's other key may
        // stay visible beneath the one on top.
        for (QPushButton* key : punctuationKeys(upper)) {
            // Re-enables keys the special page may have disabled.
            key->setEnabled(true);
            key->show();
        }
        shown->raise();
        // Hides the previous state's trio members other than the minus/underscore pair.
        if (upper) {
            ui->BUTTON_KEY_DOT->hide();
            ui->BUTTON_KEY_QUESTION->hide();
        } else {
            ui->BUTTON_KEY_COMMA->hide();
            ui->BUTTON_KEY_SLASH->hide();
        }
        break;
    case KEYBOARD_MODE_SAVE_FILE:
    case KEYBOARD_MODE_PROTOCOL:
        shown->show();
        shown->raise();
        other->hide();
        break;
    case KEYBOARD_MODE_BASE_NAME:
        shown->show();
        shown->raise();
        break;
    }
    // Letter captions follow case: Key_A shows "A" when upper and "a" otherwise.
    for (const auto& key : kKeys) {
        if (isLetter(key.code)) {
            // QChar from the code is the upper-case letter because letter codes equal their ASCII
            // values.
            const QChar letter(key.code);
            (ui->*key.button)->setText(upper ? QString(letter) : QString(letter.toLower()));
        }
    }
}

// The trio shown for a shift state: underscore, comma and slash when upper; minus, dot and
// question mark when lower.
QList<QPushButton*> KeyboardFrame::punctuationKeys(bool upper) const
{
    if (upper)
        return {ui->BUTTON_KEY_UNDER_BAR, ui->BUTTON_KEY_COMMA, ui->BUTTON_KEY_SLASH};
    return {ui->BUTTON_KEY_BAR, ui->BUTTON_KEY_DOT, ui->BUTTON_KEY_QUESTION};
}

// Shift is disabled so its state cannot change while the special page is up; this makes
// on_BUTTON_KEY_ALPHABET_clicked pick the same trio that is disabled here.
void KeyboardFrame::on_BUTTON_KEY_SPECIAL_clicked()
{
    for (QPushButton* key : punctuationKeys(ui->BUTTON_KEY_SHIFT_L->isChecked()))
        key->setEnabled(false);
    ui->FRAME_BUTTONS->hide();
    ui->FRAME_BUTTONS_SPECIAL->show();
    ui->BUTTON_KEY_SHIFT_L->setEnabled(false);
}

// Re-enables and shows the trio of the current shift state, whatever the mode had hidden.
void KeyboardFrame::on_BUTTON_KEY_ALPHABET_clicked()
{
    for (QPushButton* key : punctuationKeys(ui->BUTTON_KEY_SHIFT_L->isChecked())) {
        key->setEnabled(true);
        key->show();
    }
    ui->FRAME_BUTTONS->show();
    ui->FRAME_BUTTONS_SPECIAL->hide();
    ui->BUTTON_KEY_SHIFT_L->setEnabled(true);
}

// The format gives 14 digits: four-digit year, then month, day, 24-hour hour, minute and second,
// each two digits.
void KeyboardFrame::on_BUTTON_KEY_ADD_DATE_TIME_clicked()
{
    const QString digits = m_clock().toString(QStringLiteral("yyyyMMddhhmmss"));
    // Each digit goes through inputKey, so it carries ShiftModifier when shift is checked.
    KLOG_VALUE("date time", digits);
    // The key codes of the digits are their own characters.
    for (const QChar c : digits)
        inputKey(c.unicode());
}

// The dialog is handed to ejectStick and only executed when ejectStick returns false.
void KeyboardFrame::on_BUTTON_KEY_EJECT_clicked()
{
    KLOG_ENTER;
    MessageDlg failure;
    if (!ejectStick(failure))
        failure.exec();
}

void KeyboardFrame::setEnterKeyText(QString text)
{
    ui->BUTTON_ENTER->setText(text);
}

void KeyboardFrame::setSpaceKeyPosition(int x, int y)
{
    ui->BUTTON_KEY_SPACE->move(x, y);
}

// Linear search over kKeys; null for a code the table does not hold.
QPushButton* KeyboardFrame::keyFor(int key) const
{
    for (const auto& entry : kKeys) {
        if (entry.code == key)
            return ui->*entry.button;
    }
    return nullptr;
}

// Overloads QWidget::setEnabled with a key code; a code that is not switchable, or not found,
// changes nothing.
void KeyboardFrame::setEnabled(int key, bool enabled)
{
    if (!isSwitchable(key))
        return;
    if (QPushButton* button = keyFor(key))
        button->setEnabled(enabled);
}

// Stays hidden only until a setMainMode call in the default or a save-type mode shows it again.
void KeyboardFrame::hideAddDateTimeKey()
{
    ui->BUTTON_KEY_ADD_DATE_TIME->hide();
}
