// A preset group box on real data:
//   presets GROUP [--setting FILE.f1s] [--select TEXT] [--edit KEY=VALUE]
//                 [--save CATEGORY|NAME] [--shot FILE.png]
// builds the group of that folder ("Focus", "Grain", ...) shown and bound to the
// stand-in window, applies the setting (the factory "Neutral" by default), then
// chooses the menu entry whose data is TEXT, reports an edit from the control of KEY,
// and runs "Save As Preset" with the dialog answered (a replace question: Yes), in
// that order. Prints the preset parameter, the combo text, the preset menu and the
// manage menu's state; --shot writes the group with its menu beside it.
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QRadioButton>
#include <cstdio>

#include "app/FactoryLibrary.h"
#include "controls/ControlWindow.h"
#include "controls/ParameterControl.h"
#include "controls/PresetGroupbox.h"
#include "controls/PresetPanel.h"
#include "controls/PresetWidgets.h"
#include "devtool/DevArgs.h"
#include "devtool/DevCommand.h"
#include "filter/FourCharCode.h"
#include "effects/GeneralFilter.h"
#include "filter/ParameterDefinitions.h"
#include "filter/ParameterKeys.h"
#include "filter/SettingReader.h"
#include "hostlink/TestHostAdapter.h"
#include "imaging/KLResult.h"
#include "platform/prompt/Prompt.h"

namespace {

// Ends the line itself, so callers pass text without a newline. The output is UTF-8 whatever the
// local encoding is.
void Print(const QString& text)
{
    std::fputs(text.toUtf8().constData(), stdout);
    std::fputc('\n', stdout);
}

// Qt menus write a literal ampersand as "&&", so "Black && White" is shown as "Black & White". The
// text comes by value because replace() edits it in place.
QString Shown(QString text)
{
    return text.replace(QStringLiteral("&&"), QStringLiteral("&"));
}

// Walks the menu depth first, two more blanks of indent per level. The data of an entry follows
// its text after a tab; that is the string --select expects, so the output shows what can be
// chosen.
void PrintMenu(const QMenu& menu, const QString& indent)
{
    for (const QAction* action : menu.actions()) {
        // Separators are tested first and may carry a text, which is printed behind the dashes as
        // a heading.
        if (action->isSeparator()) {
            Print(indent + QStringLiteral("---") + (action->text().isEmpty() ? QString() : QLatin1Char(' ') + action->text()));
        }
        else if (action->menu()) {
            Print(indent + QStringLiteral("> ") + Shown(action->text()));
            PrintMenu(*action->menu(), indent + QStringLiteral("  "));
        }
        else {
            QString line = indent + (action->isChecked() ? QStringLiteral("[x] ") : QStringLiteral("[ ] ")) +
                           Shown(action->text());
            if (!action->data().toString().isEmpty())
                line += QLatin1Char('\t') + action->data().toString();
            Print(line);
        }
    }
}

// Searches depth first in menu order and returns the first entry whose data matches exactly, or
// null. An action that opens a submenu is not a match itself; only its contents are searched.
QAction* FindEntry(const QMenu& menu, const QString& data)
{
    for (QAction* action : menu.actions()) {
        if (action->menu()) {
            // Returns only on a hit, so an unsuccessful submenu does not end the search of the
            // entries after it.
            if (QAction* inner = FindEntry(*action->menu(), data))
                return inner;
        }
        else if (action->data().toString() == data) {
            return action;
        }
    }
    return nullptr;
}

// The value of an edit typed as KEY=VALUE, in the key's declared type.
QVariant EditValue(int key, const QString& text)
{
    // The control gets a variant of the declared type instead of raw text. For a bool only "true"
    // and "1" count as true; text that is not a number gives 0; other types keep the text.
    switch (ParameterDefinitions::Instance().TypeOf(key)) {
    case QMetaType::Bool:
        return text == QLatin1String("true") || text == QLatin1String("1");
    case QMetaType::Int:
        return text.toInt();
    case QMetaType::Double:
        return text.toDouble();
    default:
        return text;
    }
}

// Fills "Settings Properties" with the category (none, existing or new) and name.
void AnswerProperties(ScriptedPrompt& prompt, const QString& category, const QString& name)
{
    // The answer is only queued here and runs when the dialog opens. It captures copies because
    // the caller passes temporaries that are gone by then.
    prompt.dialogs.push_back([category, name](QDialog& dialog) {
        auto* combo = dialog.findChild<QComboBox*>(QStringLiteral("categoryCombo"));
        // The match is exact and case-sensitive, so with "Film" in the list, "film" is entered as
        // a new category.
        const int existing = combo ? combo->findText(category, Qt::MatchExactly | Qt::MatchCaseSensitive) : -1;
        const char* button = category.isEmpty() ? "noneButton" : existing >= 0 ? "existingButton" : "newButton";
        dialog.findChild<QRadioButton*>(QLatin1String(button))->setChecked(true);
        if (existing >= 0)
            combo->setCurrentIndex(existing);
        else if (!category.isEmpty())
            dialog.findChild<QLineEdit*>(QStringLiteral("newCategoryEdit"))->setText(category);
        dialog.findChild<QLineEdit*>(QStringLiteral("nameEdit"))->setText(name);
        dialog.accept();
        // After accept() the result is QDialog::Accepted, which is handed back as if the user had
        // pressed OK.
        return dialog.result();
    });
    prompt.buttons.push_back(QMessageBox::Yes);
}

// The setting as the settings list applies it: from the factory folder, else from
// the program's own table of the factory library.
void ApplyStartSetting(IGeneralFilter& facade, const std::string& settingPath)
{
    KLResult result;
    // Starts from the filter's current parameters, so a key the setting does not contain keeps its
    // present value.
    ParameterMap map = facade.GetParameters();
    QString path = QString::fromStdString(settingPath);
    // The factory file is tried only when no setting was named and the filter knows a factory
    // folder. Otherwise path stays empty and the read below is skipped.
    if (path.isEmpty() && !facade.GetFactorySettingsFolder().isEmpty())
        path = facade.GetFactorySettingsFolder() + QStringLiteral("/Velostra/Neutral.f1s");
    if (!path.isEmpty() && SettingReader::Read(path, map)) {
        facade.ApplySetting(result, map);
        return;
    }
    // Reached when nothing could be read. A setting the user named must not be silently replaced
    // by "Neutral", so only the default case goes on to the built-in table.
    if (!settingPath.empty())
        throw DevUsageError{"cannot read the setting " + settingPath};
    for (const FactoryFile& file : FactoryLibraryFiles()) {
        if (file.relativePath == QLatin1String("Velostra/Neutral.f1s")) {
            // Lays the table's values over the current parameters, the counterpart of reading the
            // file into map.
            for (auto it = file.parameters.constBegin(); it != file.parameters.constEnd(); ++it)
                map.insert(it.key(), it.value());
            facade.ApplySetting(result, map);
            return;
        }
    }
    throw DevUsageError{"the factory library has no \"Neutral\""};
}

bool WriteShot(QWidget& panel, QMenu& menu, const QString& path)
{
    // popup() returns at once, unlike exec(), so the menu can be grabbed while open. It opens at
    // the panel's right edge, and the event pass lets both widgets lay out and paint first.
    menu.popup(panel.mapToGlobal(QPoint(panel.width(), 0)));
    QApplication::processEvents();
    const QPixmap left = panel.grab();
    const QPixmap right = menu.grab();
    menu.hide();
    // Leaves 12 pixels on either side of the menu and 8 above it. A panel of 300 by 400 and a menu
    // of 200 by 250 give an image of 524 by 416, with the menu at 312, 8.
    QPixmap shot(left.width() + right.width() + 24, std::max(left.height(), right.height()) + 16);
    shot.fill(panel.palette().color(QPalette::Window));
    QPainter painter(&shot);
    painter.drawPixmap(0, 0, left);
    painter.drawPixmap(left.width() + 12, 8, right);
    // The painter has to let go of the pixmap before it is saved.
    painter.end();
    return shot.save(path, "PNG");
}

int RunPresets(const DevCommandArgs& args)
{
    // Also catches an option typed where the group belongs, which would otherwise be looked up as
    // a group name.
    if (args.empty() || args[0].empty() || args[0][0] == '-')
        throw DevUsageError{"presets wants the group folder, e.g. Focus"};
    const PresetGroupDefinition* definition = FindPresetGroup(QString::fromStdString(args[0]));
    if (!definition)
        throw DevUsageError{"unknown preset group " + args[0]};
    std::string setting, select, edit, save, shot;
    for (size_t i = 1; i < args.size(); ++i) {
        // DevOptionValue has to move i on to the value; otherwise the next round would report the
        // value as an unknown option.
        if (args[i] == "--setting")
            setting = DevOptionValue(args, i);
        else if (args[i] == "--select")
            select = DevOptionValue(args, i);
        else if (args[i] == "--edit")
            edit = DevOptionValue(args, i);
        else if (args[i] == "--save")
            save = DevOptionValue(args, i);
        else if (args[i] == "--shot")
            shot = DevOptionValue(args, i);
        else
            throw DevUsageError{"unknown option " + args[i]};
    }

    // The scripted answers are in place before any widget exists, so a question raised at any
    // later step is not left waiting for a user. ScopedPrompt refers to prompt, so prompt is
    // declared first and destroyed last.
    ScriptedPrompt prompt;
    ScopedPrompt scoped(prompt);
    TestHostAdapter host;
    IGeneralFilter* facade = GeneralFilter::Create(&host, 0);
    int code = 0;
    {
        // The inner block makes the window and the panel go away before the filter they work on is
        // destroyed below.
        StandInControlWindow window;
        // The window copies a loaded setting into the controls before the groups check it.
        QObject::connect(dynamic_cast<QObject*>(facade), SIGNAL(newSettingLoaded()), &window,
                         SLOT(OnNewSettingLoaded()));
        // Built after the connection above because Qt calls slots in the order they were
        // connected, and the window has to update the controls first.
        PresetPanel panel(*definition, window);
        panel.setWindowTitle(QStringLiteral("Velostra"));
        panel.show();
        // Applied only now, so that the finished panel receives the load as it would in use.
        ApplyStartSetting(*facade, setting);
        PresetGroupbox& group = *panel.group;

        if (!select.empty()) {
            QAction* entry = FindEntry(*group.PresetMenu(), QString::fromStdString(select));
            if (!entry)
                throw DevUsageError{"the preset menu has no entry " + select};
            // Triggering the action runs what a click on the menu entry would run.
            entry->trigger();
        }
        if (!edit.empty()) {
            const QString text = QString::fromStdString(edit);
            FourCharCode key = 0;
            // Only the first "=" separates: KEY=a=b gives the key KEY and the value "a=b".
            FourCharCodeFromText(text.section(QLatin1Char('='), 0, 0), key);
            ParameterControl* control = window.ControlForKey(int(key));
            if (!control)
                throw DevUsageError{"no control of the group edits " + edit};
            const QVariant value = EditValue(key, text.section(QLatin1Char('='), 1));
            control->SetValueWithKey(key, value); // the control shows what it reports
            emit control->ValueChanged(key, value);
        }
        if (!save.empty()) {
            const QString text = QString::fromStdString(save);
            // Must come before the trigger, because the dialog opens inside it and takes the
            // queued answer. The name is everything after the first bar.
            AnswerProperties(prompt, text.section(QLatin1Char('|'), 0, 0), text.section(QLatin1Char('|'), 1));
            // Relies on saving being the first action of the manage menu; a change to that order
            // has to be followed here.
            group.ManageMenu()->actions().value(0)->trigger();
        }
        QApplication::processEvents();

        // Read from the filter and not from the widgets, so it can be compared with the combo text
        // on the next line.
        Print(QStringLiteral("preset: ") + facade->GetParameters().value(definition->presetKey).toString());
        Print(QStringLiteral("combo: ") + group.ComboBox()->itemText(0));
        PrintMenu(*group.PresetMenu(), QString());
        QString manage = QStringLiteral("manage:");
        // Each action is followed by + if it is enabled and - if not.
        for (const QAction* action : group.ManageMenu()->actions())
            manage += QLatin1Char(' ') + action->text() + (action->isEnabled() ? QLatin1Char('+') : QLatin1Char('-'));
        Print(manage);
        for (const QString& message : prompt.MessageTexts())
            std::fprintf(stderr, "message: %s\n", message.toUtf8().constData());

        if (!shot.empty()) {
            panel.adjustSize();
            // A failed image only changes the exit code; the text output is already complete by
            // then.
            if (!WriteShot(panel, *group.PresetMenu(), QString::fromStdString(shot))) {
                std::fprintf(stderr, "cannot write %s\n", shot.c_str());
                code = 1;
            }
        }
    }
    GeneralFilter::Destroy(facade);
    return code;
}

// The unnamed namespace keeps the name reg local, so another command's source can use it as well.
DevCommandRegistrar reg("presets",
                        "presets GROUP [--setting FILE.f1s] [--select TEXT] [--edit KEY=VALUE] "
                        "[--save CATEGORY|NAME] [--shot FILE.png]   a preset group box on a setting",
                        &RunPresets);

} // namespace
