/*
 * Plays a list of text steps against the live filter window, much as a user would with mouse and
 * keyboard. main reads the list before RunVelostra starts and builds the driver only when the list
 * is not empty; an application-wide event filter then waits for the first FilterWindow to show and
 * starts the run from a timer. The steps run one after another inside that single timer call, so
 * queued events are handled only while a step itself processes events or runs a nested loop. Steps
 * share nothing but the window: the focus, selection and values one step leaves are what the next
 * one finds.
 */
#include "WindowSteps.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimer>
#include <cstdio>

#include "controls/ParameterControl.h"
#include "controls/Sliders.h"
#include "filter/FourCharCode.h"
#include "filter/IGeneralFilter.h"
#include "hostlink/IHostAdapter.h"
#include "preview/Preview.h"
#include "library/SettingsTreeWidget.h"
#include "preview/MultipleThumbnailsWidget.h"
#include "window/FilterWindow.h"
#include "window/SettingsPane.h"
#include "window/StripThumbnails.h"

#include <QKeySequence>
#include <QTabWidget>
#include <QTest>
#include <QTreeWidget>

namespace {

void Print(const QString& line)
{
    // The text goes out as UTF-8 whatever the locale. The byte array is a temporary that lives to
    // the end of this statement, which is as long as fputs needs it.
    std::fputs(line.toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
    // Standard output is buffered when it goes to a pipe or file; flushing each line lets a
    // reading program see it while the steps still run.
    std::fflush(stdout);
}

// Hidden when the widget or a box around it is hidden; a tab page that is merely
// not the current one does not count.
bool Shown(const QWidget* widget, const QWidget* window)
{
    // Climbs from the widget to the window, which is itself not tested. isHidden() is about a
    // widget's own state, so the boxes around it have to be asked one by one.
    for (const QWidget* w = widget; w && w != window; w = w->parentWidget()) {
        // A QStackedWidget hides the pages that are not current, so a hidden direct child of one
        // is passed over here.
        if (w->isHidden() && !qobject_cast<const QStackedWidget*>(w->parentWidget()))
            return false;
    }
    return true;
}

// The value of a typed text for the key, after the type of its current value;
// four-character codes may be given as text ("v4bw").
bool ParseValue(int key, const QString& text, QVariant& value)
{
    IGeneralFilter* facade = GetGeneralFilterInstance();
    // The type of the value now held decides how the text is read. Without a facade, or for a key
    // with no value, current is invalid and the default branch takes over.
    const QVariant current = facade ? facade->GetParameters().value(key) : QVariant();
    bool ok = false;
    switch (current.typeId()) {
    case QMetaType::Bool:
        if (text == QLatin1String("true") || text == QLatin1String("1"))
            value = true;
        else if (text == QLatin1String("false") || text == QLatin1String("0"))
            value = false;
        else
            return false;
        return true;
    case QMetaType::Double:
    case QMetaType::Float: value = text.toDouble(&ok); return ok;
    case QMetaType::QString: value = text; return true;
    default: {
        // The number is tried before the code: "1234" becomes the integer 1234, while "v4bw" is no
        // number and goes on to be read as a four-character code.
        const int number = text.toInt(&ok);
        if (ok) {
            value = number;
            return true;
        }
        FourCharCode code = 0;
        if (FourCharCodeFromText(text, code)) {
            value = int(code);
            return true;
        }
        // Only a key without a current value takes free text as a last resort; where a value of
        // another type is held, such text is refused.
        if (!current.isValid()) {
            value = text;
            return true;
        }
        return false;
    }
    }
}

// Runs the event loop until done answers true or seconds pass; false on the timeout.
bool WaitFor(const std::function<bool()>& done, int seconds)
{
    QElapsedTimer timer;
    timer.start();
    // The condition is tested before the time, so one that already holds returns at once without
    // handling an event. The time is looked at only between rounds of events, so a long handler
    // can stretch the wait beyond the limit.
    while (!done()) {
        if (timer.elapsed() > seconds * 1000)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// The keyboard types into the active window: the filter window.
void Activate(FilterWindow* window)
{
    if (QApplication::activeWindow() != window) {
        // activateWindow() only asks the window system, which may answer later or not at all.
        // setActiveWindow() changes Qt's own idea of the active window, on which
        // QApplication::focusWidget() depends.
        window->activateWindow();
        QApplication::setActiveWindow(window);
    }
}

// The text field of a control: its number box, else its first field that takes the
// keyboard focus.
QWidget* FieldOfControl(ParameterControl* control)
{
    if (!control)
        return nullptr;
    if (auto* slider = qobject_cast<SliderControl*>(control))
        return slider->Box();
    // Searches children at every depth. The focus policy is a set of bits, so StrongFocus and
    // WheelFocus pass the test too, as both contain TabFocus.
    for (QWidget* child : control->findChildren<QWidget*>()) {
        const bool field = qobject_cast<QLineEdit*>(child) || qobject_cast<QAbstractSpinBox*>(child);
        if (field && child->focusPolicy() & Qt::TabFocus)
            return child;
    }
    return nullptr;
}

// Brings the pages that hold the widget to the front, as a click on their tabs
// would, and scrolls it into view.
void BringForward(QWidget* widget)
{
    // Goes outwards from the widget, so that nested pages are all raised: at each level w is
    // either a page of its parent stack or an ordinary box to climb through.
    for (QWidget* w = widget; w && w->parentWidget(); w = w->parentWidget()) {
        auto* stack = qobject_cast<QStackedWidget*>(w->parentWidget());
        // A QTabWidget keeps its pages in an inner QStackedWidget. The switch goes through the tab
        // widget where there is one, so that tab bar and page stay in step.
        if (auto* tabs = stack ? qobject_cast<QTabWidget*>(stack->parentWidget()) : nullptr)
            tabs->setCurrentWidget(w);
        else if (stack)
            stack->setCurrentWidget(w);
        // The content of a QScrollArea is a child of its viewport, hence the grandparent: when
        // that is a scroll area, w is the content and the area can scroll to the widget.
        if (auto* area = qobject_cast<QScrollArea*>(w->parentWidget() ? w->parentWidget()->parentWidget() : nullptr))
            area->ensureWidgetVisible(widget);
    }
}

// A click as the mouse makes it, in the middle of rect of the widget's viewport.
void ClickAt(QWidget* viewport, const QRect& rect)
{
    // rect must be in the viewport's coordinates, as visualItemRect() gives it. The events queued
    // by the click are handled before returning, so the next step sees its effect.
    QTest::mouseClick(viewport, Qt::LeftButton, Qt::NoModifier, rect.center());
    QCoreApplication::processEvents();
}

} // namespace

WindowSteps::WindowSteps(QStringList steps, QObject* parent) : QObject(parent), steps_(std::move(steps))
{
    // Needs the QApplication to exist already. Filtering at the application catches the window's
    // Show event without anyone having to hand the window over.
    qApp->installEventFilter(this);
}

bool WindowSteps::ReadStepsFile(QStringList& steps)
{
    const QString path = qEnvironmentVariable("VELOSTRA_WINDOW_STEPS");
    // An unset variable and an empty one are treated alike: steps stays as it was, and main runs
    // the program without a driver.
    if (path.isEmpty())
        return true;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        std::fprintf(stderr, "velostra-window: cannot read the steps file %s\n", path.toLocal8Bit().constData());
        return false;
    }
    for (const QString& line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'))) {
        // Blanks at both ends are dropped, so a "type" step cannot end in a blank. Empty lines and
        // those starting with # are not added, so the N in "step N failed" counts steps, not
        // lines: after one comment line and one empty line, the next line is step 1.
        const QString step = line.trimmed();
        if (!step.isEmpty() && !step.startsWith(QLatin1Char('#')))
            steps.append(step);
    }
    return true;
}

bool WindowSteps::eventFilter(QObject* watched, QEvent* event)
{
    // started_ lets only the first FilterWindow start a run; showing it again, or showing another,
    // changes nothing. The cheap test of the event type comes before the cast, since this filter
    // sees the events of the whole application.
    if (!started_ && event->type() == QEvent::Show) {
        if (auto* window = qobject_cast<FilterWindow*>(watched)) {
            started_ = true;
            window_ = window;
            // After the window's own first turn (the host's images join the strip).
            QTimer::singleShot(50, this, &WindowSteps::RunAll);
        }
    }
    // The event is only watched, not consumed: the base class answers false and the window gets
    // its Show event as usual.
    return QObject::eventFilter(watched, event);
}

void WindowSteps::RunAll()
{
    // window_ is a QPointer and turns null when the window is deleted, so it is asked anew before
    // each step: events handled in the last one may have closed or destroyed the window.
    for (int i = 0; i < steps_.size(); ++i) {
        // A key that closed the window (OK, Cancel) fails the steps after it.
        if (!window_ || !window_->isVisible()) {
            Print(QStringLiteral("step %1 failed: the window has closed").arg(i + 1));
            QCoreApplication::exit(5);
            return;
        }
        QString reason;
        bool done = false;
        if (!RunStep(window_, steps_[i], reason, done)) {
            // The number is filled in first and the reason last, so a percent sign with a digit
            // inside the reason is not taken for a place marker.
            Print(QStringLiteral("step %1 failed: %2").arg(i + 1).arg(reason));
            QCoreApplication::exit(5);
            return;
        }
        // After ok or cancel the rest of the list is dropped without a message. If the steps
        // simply run out, the driver does nothing more and the window stays open.
        if (done)
            return;
    }
}

// A chain of tests on the verb and the number of words, where a matching step returns by itself.
// done is set but not cleared here, so the caller passes it in as false.
bool WindowSteps::RunStep(FilterWindow* window, const QString& step, QString& reason, bool& done)
{
    // Runs of blanks count as one separator. An empty step has no words; value(0) then gives an
    // empty verb, which matches nothing, instead of an index out of range.
    const QStringList words = step.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    const QString verb = words.value(0);
    IGeneralFilter* facade = GetGeneralFilterInstance();
    // Either pointer may be null. The steps that use host test it and print less instead of
    // failing.
    IHostAdapter* host = facade ? facade->GetHostAdapter() : nullptr;
    if (verb == QLatin1String("resize") && words.size() == 3) {
        bool okW = false, okH = false;
        const int w = words[1].toInt(&okW), h = words[2].toInt(&okH);
        if (!okW || !okH || w <= 0 || h <= 0) {
            reason = QStringLiteral("bad size");
            return false;
        }
        window->resize(w, h);
        // Handles the layout events of the new size now, so that a following print or shot finds
        // the window settled.
        QCoreApplication::processEvents();
        return true;
    }
    if (verb == QLatin1String("wait-preview") && words.size() == 1) {
        Preview* scene = window->PreviewScene();
        if (!scene) {
            reason = QStringLiteral("the window has no preview");
            return false;
        }
        // The next full pass of the preview, at most 120 s.
        QEventLoop loop;
        bool ready = false;
        // This local done hides the out-parameter for the rest of the block. The lambda holds
        // references to ready and loop, so the connection must not outlive them.
        const QMetaObject::Connection done = QObject::connect(scene, &Preview::PreviewProcessingDone, &loop, [&] {
            ready = true;
            loop.quit();
        });
        // The loop is the timer's receiver, so the timer dies with it when the step returns
        // earlier. Both the signal and the timer end the loop; ready tells which of them it was.
        QTimer::singleShot(120000, &loop, &QEventLoop::quit);
        // With an idle preview no further signal may come, so the step counts as done at once
        // instead of waiting out the 120 s.
        if (!window->PreviewIdle())
            loop.exec();
        else
            ready = true;
        QObject::disconnect(done);
        if (!ready) {
            reason = QStringLiteral("no preview within 120 s");
            return false;
        }
        Print(QStringLiteral("preview ready"));
        return true;
    }
    if (verb == QLatin1String("set") && words.size() >= 3) {
        FourCharCode key = 0;
        if (!FourCharCodeFromText(words[1], key)) {
            reason = QStringLiteral("not a key: %1").arg(words[1]);
            return false;
        }
        QVariant value;
        // The value may hold blanks: its words are joined again with one blank each, so a run of
        // several blanks shrinks to one.
        const QString text = QStringList(words.mid(2)).join(QLatin1Char(' '));
        if (!ParseValue(key, text, value)) {
            // The two-argument arg() fills both places in one pass, so a percent sign in the typed
            // text stays as it is.
            reason = QStringLiteral("not a value of %1: %2").arg(words[1], text);
            return false;
        }
        if (!window->SetControlValue(key, value)) {
            reason = QStringLiteral("no control shows %1").arg(words[1]);
            return false;
        }
        QCoreApplication::processEvents();
        return true;
    }
    // When no inner test matches, control leaves this block and goes on down the chain; "print
    // tree" relies on that, as it is handled further below.
    if (verb == QLatin1String("print") && words.size() >= 2) {
        const QString what = words[1];
        if (what == QLatin1String("title")) {
            Print(QStringLiteral("title: ") + window->windowTitle());
            return true;
        }
        if (what == QLatin1String("ok")) {
            Print(QStringLiteral("ok: %1 | %2").arg(window->OkButton()->text(), window->OkButton()->toolTip()));
            return true;
        }
        if (what == QLatin1String("bar")) {
            QStringList parts;
            QLayout* layout = window->OkCancelBar()->layout();
            for (int i = 0; i < layout->count(); ++i) {
                // Walks the layout in order. Visible buttons give their text and spacers their
                // width: button A, a spacer of 8 and button B print "bar: A 8 B". Hidden buttons
                // and other widgets leave no trace.
                QLayoutItem* item = layout->itemAt(i);
                if (auto* button = qobject_cast<QAbstractButton*>(item->widget())) {
                    if (!button->isHidden())
                        parts << button->text();
                } else if (item->spacerItem()) {
                    parts << QString::number(item->spacerItem()->sizeHint().width());
                }
            }
            Print(QStringLiteral("bar: ") + parts.join(QLatin1Char(' ')));
            return true;
        }
        if (what == QLatin1String("zoom") && words.size() == 2) {
            if (!window->ZoomField()) {
                reason = QStringLiteral("the window has no zoom field");
                return false;
            }
            Print(QStringLiteral("zoom: ") + window->ZoomField()->text());
            return true;
        }
        if (what == QLatin1String("size") && words.size() == 2) {
            Print(QStringLiteral("size: %1 x %2").arg(window->width()).arg(window->height()));
            return true;
        }
        if (what == QLatin1String("strip") && words.size() == 2) {
            MultipleThumbnailsWidget* strip = window->Strip();
            // A window without a strip prints "strip: 0" and is no failure.
            const int count = strip ? strip->count() : 0;
            Print(QStringLiteral("strip: %1").arg(count));
            // The host is asked by the file index of the row, which need not equal the row number;
            // without a host the item's own text serves. Only the file name is printed, so the
            // output does not depend on the folder.
            for (int row = 0; row < count; ++row)
                Print(QStringLiteral("  ") +
                      QFileInfo(host ? host->GetImageName(strip->FileIndexOfRow(row)) : strip->item(row)->text())
                          .fileName());
            return true;
        }
        if (what == QLatin1String("controls")) {
            for (int key : window->ControlKeys()) {
                const ParameterControl* control = window->ControlForKey(key);
                // isEnabledTo(window) takes in disabled boxes between control and window but not
                // the window itself, so a window disabled as a whole does not turn every line to
                // "disabled".
                Print(QStringLiteral("%1 %2 %3")
                          .arg(FourCharCodeToText(key),
                               control->isEnabledTo(window) ? QStringLiteral("enabled") : QStringLiteral("disabled"),
                               Shown(control, window) ? QStringLiteral("shown") : QStringLiteral("hidden")));
            }
            return true;
        }
        if (what == QLatin1String("params") && words.size() == 3) {
            FourCharCode key = 0;
            if (!FourCharCodeFromText(words[2], key)) {
                reason = QStringLiteral("not a key: %1").arg(words[2]);
                return false;
            }
            // One value per image, in the order of GetImageIDs(). An image without the key adds an
            // empty text, which shows as an extra blank; without a host the list is empty.
            QStringList values;
            if (host)
                for (int id : host->GetImageIDs())
                    values << host->GetParameters(id).value(key).toString();
            Print(QStringLiteral("params %1: %2").arg(words[2], values.join(QLatin1Char(' '))));
            return true;
        }
    }
    if (verb == QLatin1String("current") && words.size() == 2) {
        bool ok = false;
        const int id = words[1].toInt(&ok);
        MultipleThumbnailsWidget* strip = window->Strip();
        int row = -1;
        // The number given is a file index, not a row. ok is part of the loop condition, so a text
        // that is no number leaves row at -1 and fails like an index not in the strip.
        for (int r = 0; ok && strip && r < strip->count(); ++r)
            if (strip->FileIndexOfRow(r) == id)
                row = r;
        if (row < 0) {
            reason = QStringLiteral("no strip item %1").arg(words[1]);
            return false;
        }
        // The row has to be in view, and the scrolling handled, before its rectangle is taken: the
        // click goes to a point in the viewport.
        strip->scrollToItem(strip->item(row));
        QCoreApplication::processEvents();
        QTest::mousePress(strip->viewport(), Qt::LeftButton, Qt::NoModifier,
                          strip->visualItemRect(strip->item(row)).center());
        // The rectangle is asked for again, so the release still lands on the item if the press
        // moved it.
        QTest::mouseRelease(strip->viewport(), Qt::LeftButton, Qt::NoModifier,
                            strip->visualItemRect(strip->item(row)).center());
        // Puts the keyboard on the strip, so that key and type steps that follow go there.
        strip->setFocus(Qt::MouseFocusReason);
        QCoreApplication::processEvents();
        return true;
    }
    if (verb == QLatin1String("key") && words.size() == 2) {
        const QKeySequence sequence(words[1]);
        if (sequence.isEmpty()) {
            reason = QStringLiteral("not a key: %1").arg(words[1]);
            return false;
        }
        // Only the first key combination of the sequence is pressed, for instance Ctrl+A with its
        // modifier.
        const QKeyCombination combination = sequence[0];
        Activate(window);
        // Asked after Activate(), since the focus widget belongs to the active window. With no
        // focus anywhere, the window itself gets the key.
        QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : window;
        QTest::keyClick(target, combination.key(), combination.keyboardModifiers());
        QCoreApplication::processEvents();
        return true;
    }
    if (verb == QLatin1String("focus") && words.size() >= 2) {
        const QString what = words[1];
        QWidget* field = nullptr;
        if (what == QLatin1String("search") && words.size() == 2) {
            SettingsPane* pane = window->Settings();
            // Tab 1 holds the user settings; any other current tab leads to the factory search. A
            // missing pane leaves field null, which the common test below reports.
            if (pane && pane->Tabs())
                field = pane->Tabs()->currentIndex() == 1 ? pane->UserSearch() : pane->FactorySearch();
        } else if (what == QLatin1String("zoom") && words.size() == 2) {
            field = window->ZoomField();
        } else if (what == QLatin1String("box") && words.size() == 3) {
            FourCharCode key = 0;
            if (!FourCharCodeFromText(words[2], key)) {
                reason = QStringLiteral("not a key: %1").arg(words[2]);
                return false;
            }
            field = FieldOfControl(window->ControlForKey(key));
            if (!field) {
                reason = QStringLiteral("no number box shows %1").arg(words[2]);
                return false;
            }
        } else {
            reason = QStringLiteral("not a field: %1").arg(QStringList(words.mid(1)).join(QLatin1Char(' ')));
            return false;
        }
        // A field on a page that is not in front passes this test, because BringForward() raises
        // its page next. One hidden by itself or by a box around it fails.
        if (!field || !Shown(field, window) || !field->isEnabled()) {
            reason = QStringLiteral("the %1 field is not there").arg(what);
            return false;
        }
        Activate(window);
        // Must come before setFocus(): a widget on a covered page is not visible and would not
        // take the keyboard at once.
        BringForward(field);
        // As the Tab key reaches it: the field's text is selected.
        field->setFocus(Qt::TabFocusReason);
        QCoreApplication::processEvents();
        return true;
    }
    if (verb == QLatin1String("type") && words.size() >= 2) {
        // Cuts "type " (five characters) off the step itself instead of joining words, so "type a
        // b" types both blanks. This needs the verb at the very start, which the trimming in
        // ReadStepsFile() provides.
        const QString text = step.mid(5); // as written, blanks included
        Activate(window);
        for (const QChar c : text) {
            // The character is handed on as one char, so codes above 255 do not fit: é (0xe9)
            // passes, € (0x20ac) fails. The characters before it have been typed by then.
            if (c.unicode() > 0xff) {
                reason = QStringLiteral("cannot type %1").arg(c);
                return false;
            }
            // Looked up for each character, since a key may move the focus.
            QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : window;
            QTest::keyClick(target, char(c.unicode()));
        }
        QCoreApplication::processEvents();
        return true;
    }
    if (verb == QLatin1String("sleep") && words.size() == 2) {
        bool ok = false;
        const int ms = words[1].toInt(&ok);
        if (!ok || ms < 0) {
            reason = QStringLiteral("not a time: %1").arg(words[1]);
            return false;
        }
        // The window keeps working meanwhile (timers, hand-overs).
        QEventLoop loop;
        QTimer::singleShot(ms, &loop, &QEventLoop::quit);
        loop.exec();
        return true;
    }
    if (verb == QLatin1String("load") && words.size() >= 2) {
        // The words are joined before the split at the bars, so names may hold blanks. "load
        // user|A b|C" gives the parts "user", "A b" and "C".
        const QStringList parts = QStringList(words.mid(1)).join(QLatin1Char(' ')).split(QLatin1Char('|'));
        SettingsPane* pane = window->Settings();
        if (parts.size() != 3 || !pane || (parts[0] != QLatin1String("factory") && parts[0] != QLatin1String("user"))) {
            reason = QStringLiteral("not a setting: %1").arg(words.mid(1).join(QLatin1Char(' ')));
            return false;
        }
        const bool user = parts[0] == QLatin1String("user");
        SettingsTreeWidget* tree = user ? pane->UserTree() : pane->FactoryTree();
        // Gives a rebuilding list up to 30 s. The answer is not used: the lookup that follows
        // decides whether the step fails.
        WaitFor([tree] { return !tree->IsCacheRebuilding(); }, 30);
        // The parts go in reverse order: the last one of the step is the first argument.
        QTreeWidgetItem* item = tree->FindItem(parts[2], parts[1]);
        if (!item) {
            reason = QStringLiteral("no setting %1|%2 in the %3 list").arg(parts[1], parts[2], parts[0]);
            return false;
        }
        user ? pane->ActivateUserSettingTab() : pane->ActivateFactorySettingTab();
        // An item under a collapsed parent has no rectangle to click. So the tab is raised, the
        // parent opened, the item scrolled to and the events handled before visualItemRect() is
        // asked.
        if (item->parent())
            item->parent()->setExpanded(true);
        tree->scrollToItem(item);
        QCoreApplication::processEvents();
        ClickAt(tree->viewport(), tree->visualItemRect(item));
        return true;
    }
    if (verb == QLatin1String("wait-thumbnails") && words.size() == 1) {
        MultipleThumbnailsWidget* strip = window->Strip();
        StripThumbnails* thumbnails = window->Thumbnails();
        if (!strip || !thumbnails) {
            reason = QStringLiteral("the window has no strip");
            return false;
        }
        // Both must hold in the same round: nothing pending in the strip and no rendering under
        // way.
        if (!WaitFor([&] { return strip->PendingCount() == 0 && !thumbnails->IsRendering(); }, 120)) {
            reason = QStringLiteral("thumbnails still pending after 120 s");
            return false;
        }
        Print(QStringLiteral("thumbnails: %1 rendered").arg(thumbnails->ShownCount()));
        return true;
    }
    if (verb == QLatin1String("print") && words.size() == 2 && words[1] == QLatin1String("tree")) {
        SettingsPane* pane = window->Settings();
        if (!pane || !pane->Tabs()) {
            reason = QStringLiteral("the window has no settings pane");
            return false;
        }
        Print(QStringLiteral("tree: %1 %2").arg(pane->Tabs()->tabText(pane->Tabs()->currentIndex()),
                                               pane->DescribeSelection()));
        return true;
    }
    if (verb == QLatin1String("shot") && words.size() == 2) {
        // Lets waiting layout and paint events through, so the picture shows the result of the
        // steps before. save() takes the image format from the file name's ending, and a path with
        // blanks does not match this step.
        QCoreApplication::processEvents();
        if (!window->grab().save(words[1])) {
            reason = QStringLiteral("cannot write %1").arg(words[1]);
            return false;
        }
        return true;
    }
    if (verb == QLatin1String("ok") && words.size() == 1) {
        // Tells RunAll() to stop here, so the window closing is not reported as a failure of later
        // steps.
        done = true;
        window->OnOk();
        return true;
    }
    if (verb == QLatin1String("cancel") && words.size() == 1) {
        done = true;
        window->OnCancel();
        return true;
    }
    // Known verbs with the wrong number of words end up here too: "resize 800" has two words
    // instead of three and is reported as unknown.
    reason = QStringLiteral("unknown step: %1").arg(step);
    return false;
}
