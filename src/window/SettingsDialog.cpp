/*
 * Builds the settings dialog, checks what the user typed and works out which settings to store.
 * Create makes a controller, and Build fills six pages from the settings snapshot in m_inputs,
 * creates the dialog and becomes its child. Save reads the controls back in page order, stops at
 * the first bad value through ShowFailure, and otherwise leaves a full set in m_result before
 * accepting the dialog. Merge then carries over only the fields that differ from the snapshot, so
 * changes made elsewhere while the dialog was open survive. DurationSetting is the reusable
 * preset-or-manual row on the drafts page.
 */
#include "window/SettingsDialog.h"

#include "ui/FocusTheme.h"
#include "ui/StyleClasses.h"
#include "window/MainWindow.h"
#include "window/WindowWidgets.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <cmath>
#include <limits>

namespace Velkaris::Demo {

namespace {

// The dialog shows version limits in whole MiB while the settings hold bytes; this converts both
// ways.
constexpr std::int64_t SettingsMebibyte = 1'048'576;
constexpr int SettingsMaxSnapshotMiB = 50; // what the store keeps; a larger value could not be saved
constexpr std::int64_t SettingsMaxTotalMiB = 1024;
constexpr int SettingsMaxTitleLength = 200;
constexpr int SettingsMaxHistory = 200;

// Wrapping text in one of the theme's colours, recoloured on a theme switch.
class SettingsToneLabel : public QLabel
{
public:
    // The tone is a pointer to a theme member, not a colour, so Recolor can look up the current
    // brush again after each switch.
    SettingsToneLabel(const QString& text, LiveBrush FocusTheme::ThemeState::*tone) : QLabel(text), m_tone(tone)
    {
        setWordWrap(true);
        Recolor();
        // The label is the connection's context, so the link ends when the label is destroyed.
        connect(&FocusTheme::State(), &FocusTheme::ThemeState::Changed, this, [this] { Recolor(); });
    }

private:
    void Recolor()
    {
        // Starts from the label's present palette so that only the text colour changes.
        QPalette colours = palette();
        colours.setColor(QPalette::WindowText, (FocusTheme::State().*m_tone).Color());
        setPalette(colours);
    }

    LiveBrush FocusTheme::ThemeState::*m_tone;
};

// Whole numbers as the dialog shows them: digits of the locale, never grouped.
QString SettingsWholeText(const QLocale& locale, std::int64_t value)
{
    // Grouping has to go because SettingsReadWhole rejects it: a limit shown as "1 024" could not
    // be saved back untouched.
    QLocale plain = locale;
    plain.setNumberOptions(QLocale::OmitGroupSeparator);
    return plain.toString(qlonglong(value));
}

// A whole number as typed: spaces around it and a sign are allowed, group separators and
// fractions are not.
std::optional<std::int64_t> SettingsReadWhole(const QLocale& locale, const QString& text)
{
    QLocale strict = locale;
    strict.setNumberOptions(QLocale::OmitGroupSeparator | QLocale::RejectGroupSeparator);
    bool ok = false;
    // Empty text, a fraction such as "12.5" and a number beyond 64 bits all clear ok and give
    // none.
    const qlonglong value = strict.toLongLong(text.trimmed(), &ok);
    if (!ok)
        return std::nullopt;
    return std::int64_t(value);
}

// Both bounds are inclusive. Unreadable and out-of-range text give the same none, so a caller
// needs only one message per field.
std::optional<std::int64_t> SettingsReadWholeIn(const QLocale& locale, const QString& text, std::int64_t low,
                                                std::int64_t high)
{
    const std::optional<std::int64_t> value = SettingsReadWhole(locale, text);
    if (!value || *value < low || *value > high)
        return std::nullopt;
    return value;
}

// A decimal number as typed: spaces around it, a sign, a fraction, an exponent and group
// separators are allowed.
std::optional<double> SettingsReadDecimal(const QLocale& locale, const QString& text)
{
    QLocale grouped = locale;
    // Resets any options the passed locale carries, such as one that rejects group separators.
    grouped.setNumberOptions(QLocale::DefaultNumberOptions);
    bool ok = false;
    const double value = grouped.toDouble(text.trimmed(), &ok);
    if (!ok)
        return std::nullopt;
    return value;
}

// A labelled row: the wrapping label beside the control (178 wide), or beside a 78-wide box
// and its "Безлимит" check box. The control is named by the label.
QWidget* SettingsRow(const QString& label, QWidget* control, QCheckBox* unlimited = nullptr)
{
    auto* row = new QWidget();
    auto* grid = new QGridLayout(row);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(12);
    auto* text = new QLabel(label);
    text->setWordWrap(true);
    text->setBuddy(control);
    grid->addWidget(text, 0, 0, Qt::AlignVCenter);
    // The label column takes the spare width, which keeps the controls of all rows against the
    // right edge.
    grid->setColumnStretch(0, 1);
    control->setAccessibleName(label);
    if (unlimited) {
        control->setFixedWidth(78);
        grid->addWidget(control, 0, 1, Qt::AlignVCenter);
        grid->addWidget(unlimited, 0, 2, Qt::AlignVCenter);
    } else {
        control->setFixedWidth(178);
        grid->addWidget(control, 0, 1, Qt::AlignVCenter);
    }
    return row;
}

// A page: its title (19 px, weight 600) over its rows, top-aligned.
QWidget* SettingsPage(const QString& title, const QList<QWidget*>& rows)
{
    auto* heading = new QLabel(title);
    QFont font = heading->font();
    font.setPixelSize(19);
    font.setWeight(QFont::DemiBold);
    heading->setFont(font);
    heading->setContentsMargins(0, 0, 0, 4);
    QList<QWidget*> controls{heading};
    controls += rows;
    auto* page = new QWidget();
    QVBoxLayout* panel = MainWindow::DialogPanel(controls);
    // The stretch takes the spare height; without it the rows would spread over a tall viewer.
    panel->addStretch(1);
    page->setLayout(panel);
    return page;
}

// The object name is the handle by which the control can be found; the visible text doubles as the
// accessible name.
QCheckBox* SettingsCheck(const QString& text, const QString& automationId, bool checked)
{
    auto* box = new QCheckBox(text);
    box->setObjectName(automationId);
    box->setAccessibleName(text);
    box->setChecked(checked);
    return box;
}

QLineEdit* SettingsInput(const QString& text, const QString& automationId)
{
    auto* box = new QLineEdit(text);
    box->setObjectName(automationId);
    return box;
}

// An index of -1 leaves the box without a selection, which the start-up workspace list relies on
// when it is empty.
QComboBox* SettingsCombo(const QStringList& items, int index, const QString& automationId)
{
    auto* box = new QComboBox();
    box->setObjectName(automationId);
    box->addItems(items);
    box->setCurrentIndex(index);
    return box;
}

// A "Безлимит" box whose row's text box is usable only while it is unchecked.
QCheckBox* SettingsUnlimited(const QString& automationId, const QString& accessibleName, bool checked, QLineEdit* box)
{
    auto* unlimited = new QCheckBox(QStringLiteral("Безлимит"));
    unlimited->setObjectName(automationId);
    unlimited->setAccessibleName(accessibleName);
    unlimited->setChecked(checked);
    // The first state is set by hand, since the check box got its value before the signal was
    // connected.
    box->setEnabled(!checked);
    QObject::connect(unlimited, &QCheckBox::toggled, box, [box](bool on) { box->setEnabled(!on); });
    return unlimited;
}

// Two NaN sizes count as the same here, although NaN == NaN is false; otherwise Merge would take
// an untouched NaN for a change.
bool SettingsSameSize(const std::optional<double>& a, const std::optional<double>& b)
{
    if (a.has_value() != b.has_value())
        return false;
    if (!a)
        return true;
    return *a == *b || (std::isnan(*a) && std::isnan(*b));
}

} // namespace

// --- Duration setting --------------------------------------------------------------------------

DurationSetting::DurationSetting(const QString& label, const QString& automationPrefix, std::int32_t value,
                                 std::vector<Preset> presets, QStringList unitNames, std::vector<std::int32_t> factors,
                                 std::int32_t maximum, const QLocale& locale, QWidget* parent)
    : QWidget(parent), m_presets(std::move(presets)), m_factors(std::move(factors)), m_maximum(maximum)
{
    setObjectName(automationPrefix);
    QStringList labels;
    for (const Preset& preset : m_presets)
        labels.append(preset.Label);
    // The manual entry comes after the presets, so its index equals m_presets.size(). IsManual and
    // TryRead depend on that position.
    labels.append(QStringLiteral("Вручную"));
    int selected = int(m_presets.size());
    // The first preset with the stored value wins, and a value no preset has leaves the manual
    // entry selected. With the archive presets, 300 selects "5 часов" at index 1, while 90 matches
    // none and selects index 5.
    for (std::size_t i = 0; i < m_presets.size(); ++i)
        if (m_presets[i].Value == value) {
            selected = int(i);
            break;
        }
    m_presetBox = SettingsCombo(labels, selected, automationPrefix + QStringLiteral("Preset"));
    const bool manual = selected == int(m_presets.size());
    // A manual value is shown in unit 0, whose factor is 1 in both uses here, so 90 minutes
    // appears as 90 "минут". A preset fills in its own count and unit: 300 becomes 5 with unit 1,
    // so switching to manual starts from the same duration.
    m_countBox = SettingsInput(SettingsWholeText(locale, manual ? value : m_presets[std::size_t(selected)].Count),
                               automationPrefix + QStringLiteral("Count"));
    m_countBox->setFixedWidth(71);
    m_countBox->setAccessibleName(label + QStringLiteral(" — число"));
    m_unitBox = SettingsCombo(unitNames, manual ? 0 : m_presets[std::size_t(selected)].Unit,
                              automationPrefix + QStringLiteral("Unit"));
    m_unitBox->setFixedWidth(100);
    m_unitBox->setAccessibleName(label + QStringLiteral(" — единица времени"));

    m_customRow = new QWidget();
    m_customRow->setObjectName(automationPrefix + QStringLiteral("Custom"));
    auto* custom = new QHBoxLayout(m_customRow);
    custom->setContentsMargins(0, 0, 0, 0);
    custom->setSpacing(7);
    custom->addStretch(1);
    custom->addWidget(m_countBox);
    custom->addWidget(m_unitBox);
    // The count and unit are filled even while hidden, ready for a switch to manual.
    m_customRow->setVisible(manual);

    auto* panel = new QVBoxLayout(this);
    panel->setContentsMargins(0, 0, 0, 0);
    panel->setSpacing(8);
    panel->addWidget(SettingsRow(label, m_presetBox));
    panel->addWidget(m_customRow);
    // Connected only after the first selection is made and m_customRow exists, because
    // FollowPreset uses the row.
    connect(m_presetBox, &QComboBox::currentIndexChanged, this, [this] { FollowPreset(); });
}

bool DurationSetting::IsManual() const
{
    return m_presetBox->currentIndex() == int(m_presets.size());
}

void DurationSetting::FollowPreset()
{
    // The count and unit keep what they show when a preset hides them.
    m_customRow->setVisible(IsManual());
}

// A preset gives its value directly; a manual entry gives count times factor. None means there is
// no selection, the unit is unusable, or the count is malformed or too large.
std::optional<std::int32_t> DurationSetting::TryRead() const
{
    const int index = m_presetBox->currentIndex();
    if (index >= 0 && index < int(m_presets.size()))
        return m_presets[std::size_t(index)].Value;
    // Reached with the manual entry or with no selection at all; the latter is unreadable.
    if (!IsManual())
        return std::nullopt;
    const int unit = m_unitBox->currentIndex();
    if (unit < 0 || unit >= int(m_factors.size()) || m_factors[std::size_t(unit)] <= 0)
        return std::nullopt;
    const std::int64_t factor = m_factors[std::size_t(unit)];
    // Rounded down, so any count up to the limit stays within the maximum after multiplying. With
    // a maximum of 1000 and a factor of 60 the limit is 16, because 17 × 60 = 1020 would be over.
    const std::int64_t limit = m_maximum / factor;
    // Plain digits only: a sign, spaces or separators make the count unreadable.
    const QString text = m_countBox->text();
    if (text.isEmpty())
        return std::nullopt;
    std::int64_t count = 0;
    for (const QChar c : text) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
        count = count * 10 + (c.unicode() - u'0');
        // Checking after every digit stops a long input early. The count never exceeds a 32-bit
        // limit before the next multiplication by ten, so the 64-bit sum cannot overflow.
        if (count > limit)
            return std::nullopt;
    }
    // The product is at most m_maximum, so the narrowing loses nothing. A typed 0 is accepted and
    // equals the value of the "Никогда" and "Безлимит" presets.
    return std::int32_t(count * factor);
}

// --- Dialog ---------------------------------------------------------------------------------------

const std::vector<SettingsDialog::Section>& SettingsDialog::Sections()
{
    // The order is a contract: the position is the list row, the index in m_pages and the number
    // each page builder uses for its title. A new or moved section has to change in all of these
    // places.
    static const std::vector<Section> sections = {
        {QStringLiteral("Редактор"), QStringLiteral("SettingsSectionEditor")},
        {QStringLiteral("Вкладки"), QStringLiteral("SettingsSectionTabs")},
        {QStringLiteral("Файлы и версии"), QStringLiteral("SettingsSectionFilesVersions")},
        {QStringLiteral("Рабочие пространства"), QStringLiteral("SettingsSectionWorkspaces")},
        {QStringLiteral("Черновики и архив"), QStringLiteral("SettingsSectionDraftArchive")},
        {QStringLiteral("Обновления"), QStringLiteral("SettingsSectionUpdates")},
    };
    return sections;
}

// Only stores its arguments; the controls do not exist until Build has run.
SettingsDialog::SettingsDialog(Inputs inputs, QDialog* dialog) : m_inputs(std::move(inputs)), m_dialog(dialog) {}

SettingsDialog* SettingsDialog::Create(Inputs inputs, QWidget* owner)
{
    // The dialog is null at first because Build creates it late and then makes this object its
    // child. From then on, deleting the dialog deletes the controller too.
    auto* settings = new SettingsDialog(std::move(inputs), nullptr);
    settings->setObjectName(QStringLiteral("SettingsDialogController"));
    settings->Build(owner);
    return settings;
}

// Finds the controller by the name Create gave it, among direct children only, since Build parents
// it straight to the dialog. A null dialog, or one without a controller, gives null.
SettingsDialog* SettingsDialog::Of(const QDialog* dialog)
{
    return dialog ? dialog->findChild<SettingsDialog*>(QStringLiteral("SettingsDialogController"),
                                                       Qt::FindDirectChildrenOnly)
                  : nullptr;
}

QWidget* SettingsDialog::BuildEditorPage()
{
    const UserSettings& s = m_inputs.Snapshot;
    m_showToolbar = SettingsCheck(QStringLiteral("Показывать панель инструментов"), QStringLiteral("SettingsShowToolbar"),
                                  s.ShowToolbar);
    // An unset choice is shown as checked, and Save stores whatever is shown as an explicit value.
    // The font size below works the same way with ResetFontSize.
    m_wordWrap = SettingsCheck(QStringLiteral("Переносить длинные строки"), QStringLiteral("SettingsWordWrap"),
                               s.WordWrap.value_or(true));
    const double size = s.FontSize.value_or(MainWindow::ResetFontSize);
    // The shortest text that reads back as the same double, so an untouched size still compares
    // equal in Merge.
    m_fontSize = SettingsInput(m_inputs.Locale.toString(size, 'g', QLocale::FloatingPointShortest),
                               QStringLiteral("SettingsFontSize"));
    return SettingsPage(Sections()[0].Title,
                        {m_showToolbar, m_wordWrap, SettingsRow(QStringLiteral("Размер текста (8–48 px)"), m_fontSize)});
}

QWidget* SettingsDialog::BuildTabsPage()
{
    const UserSettings& s = m_inputs.Snapshot;
    // A stored 0 means no limit. The disabled box then shows 1, so clearing the check box leaves a
    // valid number in it.
    m_maxTabRows = SettingsInput(SettingsWholeText(m_inputs.Locale, std::max(s.MaxTabRows, 1)),
                                 QStringLiteral("SettingsMaxTabRows"));
    m_unlimitedTabRows = SettingsUnlimited(QStringLiteral("SettingsUnlimitedTabRows"),
                                           QStringLiteral("Без ограничения числа рядов вкладок"), s.MaxTabRows == 0,
                                           m_maxTabRows);
    m_closeOnDoubleClick = SettingsCheck(QStringLiteral("Закрывать вкладку двойным щелчком"),
                                         QStringLiteral("SettingsCloseTabOnDoubleClick"), s.CloseTabOnDoubleClick);
    m_splitButtons = SettingsCheck(QStringLiteral("Показывать кнопки разделения рядом с вкладками"),
                                   QStringLiteral("SettingsShowTabSplitButtons"), s.ShowTabSplitButtons);
    return SettingsPage(Sections()[1].Title,
                        {SettingsRow(QStringLiteral("Максимум рядов вкладок"), m_maxTabRows, m_unlimitedTabRows),
                         m_closeOnDoubleClick, m_splitButtons});
}

QWidget* SettingsDialog::BuildFilesPage()
{
    const UserSettings& s = m_inputs.Snapshot;
    // Three states in one optional: unset asks (0), true opens as a log (1), false opens in the
    // editor (2). Save maps the indexes back the same way.
    const int largeFiles = !s.OpenLargeFilesAsLog ? 0 : (*s.OpenLargeFilesAsLog ? 1 : 2);
    QStringList largeFileItems;
    largeFileItems << QStringLiteral("Спрашивать") << QStringLiteral("Открывать как лог")
                   << QStringLiteral("Открывать в редакторе");
    m_largeFiles = SettingsCombo(largeFileItems, largeFiles, QStringLiteral("SettingsLargeFiles"));
    // The division drops the remainder: 1,572,864 bytes, which is 1.5 MiB, is shown as 1. Save
    // compares with this same quotient to tell whether the user changed it.
    m_snapshotLimit = SettingsInput(SettingsWholeText(m_inputs.Locale, s.VersionFileLimitBytes / SettingsMebibyte),
                                    QStringLiteral("SettingsVersionFileLimit"));
    m_totalLimit = SettingsInput(SettingsWholeText(m_inputs.Locale, s.VersionTotalLimitBytes / SettingsMebibyte),
                                 QStringLiteral("SettingsVersionTotalLimit"));
    return SettingsPage(Sections()[2].Title,
                        {SettingsRow(QStringLiteral("Файлы больше 100 МиБ"), m_largeFiles),
                         SettingsRow(QStringLiteral("Лимит снимка файла, МиБ"), m_snapshotLimit),
                         SettingsRow(QStringLiteral("Общий лимит снимков, МиБ"), m_totalLimit)});
}

QWidget* SettingsDialog::BuildWorkspacesPage()
{
    const UserSettings& s = m_inputs.Snapshot;
    // Any mode other than Specific and Empty is shown as the first item, the last used workspace.
    const int mode = s.WorkspaceStartupMode == WorkspaceStartupMode::Specific ? 1
                     : s.WorkspaceStartupMode == WorkspaceStartupMode::Empty  ? 2
                                                                               : 0;
    QStringList modeItems;
    modeItems << QStringLiteral("Последнее пространство") << QStringLiteral("Выбранное пространство")
              << QStringLiteral("Пустое окно");
    m_startupMode = SettingsCombo(modeItems, mode, QStringLiteral("SettingsWorkspaceStartupMode"));

    // The stored start-up workspace, else the calling window's, else the first one.
    QStringList names;
    // -1 stands for "not found"; the checks for a negative value keep the first match when ids
    // repeat.
    int byStored = -1;
    int byWindow = -1;
    for (std::size_t i = 0; i < m_inputs.Workspaces.size(); ++i) {
        const WorkspaceEntry& entry = m_inputs.Workspaces[i];
        names.append(entry.Name);
        if (byStored < 0 && s.StartupWorkspaceId && entry.Id == *s.StartupWorkspaceId)
            byStored = int(i);
        if (byWindow < 0 && entry.Id == m_inputs.WindowWorkspaceId)
            byWindow = int(i);
    }
    // With no workspaces at all the result is -1, an empty selection. The index is remembered so
    // that ChosenStartupWorkspace can tell an untouched list from a real choice.
    m_initialWorkspace = byStored >= 0 ? byStored : byWindow >= 0 ? byWindow : (names.isEmpty() ? -1 : 0);
    m_startupWorkspace = SettingsCombo(names, m_initialWorkspace, QStringLiteral("SettingsStartupWorkspace"));
    // The workspace list matters only for the second mode, "Выбранное пространство", so it is
    // disabled for the others.
    auto followMode = [this] { m_startupWorkspace->setEnabled(m_startupMode->currentIndex() == 1); };
    // Called once by hand, because the signal reports only later changes.
    followMode();
    connect(m_startupMode, &QComboBox::currentIndexChanged, m_startupWorkspace, followMode);

    // A negative limit means unlimited. The disabled box then shows 10, which becomes the starting
    // count when the check box is cleared.
    const int history = s.WorkspaceHistoryLimit < 0 ? 10 : s.WorkspaceHistoryLimit;
    m_historyLimit = SettingsInput(SettingsWholeText(m_inputs.Locale, history),
                                   QStringLiteral("SettingsWorkspaceHistoryLimit"));
    m_unlimitedHistory = SettingsUnlimited(QStringLiteral("SettingsUnlimitedWorkspaceHistory"),
                                           QStringLiteral("Хранить удалённые пространства без ограничения"),
                                           s.WorkspaceHistoryLimit < 0, m_historyLimit);
    // Built from the constant, so the text states the same maximum that Save enforces.
    auto* note = new SettingsToneLabel(
        QStringLiteral("Удалённые пространства можно восстановить через «Управление…». Лимит применяется при удалении. ")
            + QStringLiteral("0 — при следующем удалении очистится вся история. Максимальный лимит — ")
            + QString::number(SettingsMaxHistory) + QStringLiteral("."),
        &FocusTheme::ThemeState::Muted);
    return SettingsPage(Sections()[3].Title,
                        {SettingsRow(QStringLiteral("Открывать при запуске"), m_startupMode),
                         SettingsRow(QStringLiteral("Стартовое пространство"), m_startupWorkspace),
                         SettingsRow(QStringLiteral("Сколько удалённых пространств хранить"), m_historyLimit,
                                     m_unlimitedHistory),
                         note});
}

QWidget* SettingsDialog::BuildDraftsPage()
{
    const UserSettings& s = m_inputs.Snapshot;
    m_draftLines = SettingsCheck(QStringLiteral("Показывать число строк у вкладок без имени"),
                                 QStringLiteral("SettingsShowDraftLines"), s.ShowDraftLineCount);
    m_titleLimit = SettingsInput(SettingsWholeText(m_inputs.Locale, s.UntitledTabLimit),
                                 QStringLiteral("SettingsDraftTitleLimit"));
    QStringList minutes;
    minutes << QStringLiteral("минут") << QStringLiteral("часов") << QStringLiteral("дней");
    // Each preset lists its label, its value in minutes, and the count and unit index that show it
    // by hand. "7 дней" is 10080 = 7 × 1440, with unit 2 pointing at the factor 1440. The unit
    // names and the factors must stay in the same order.
    m_archiveAfter = new DurationSetting(QStringLiteral("Архивировать закрытые черновики через"),
                                         QStringLiteral("DraftArchiveAfter"), s.ArchiveClosedDraftAfterMinutes,
                                         {{QStringLiteral("1 час"), 60, 1, 1},
                                          {QStringLiteral("5 часов"), 300, 5, 1},
                                          {QStringLiteral("1 день"), 1440, 1, 2},
                                          {QStringLiteral("7 дней"), 10080, 7, 2},
                                          {QStringLiteral("Никогда"), 0, 0, 0}},
                                         minutes, {1, 60, 1440}, SettingsExtensions::MaxArchiveClosedDraftAfterMinutes,
                                         m_inputs.Locale);
    QStringList days;
    days << QStringLiteral("дней") << QStringLiteral("недель") << QStringLiteral("месяцев") << QStringLiteral("лет");
    // The base unit is the day, with a month counted as 30 days and a year as 365. Two months
    // typed by hand therefore give 60, and the "1 год" preset gives 365 through unit 3.
    m_retention = new DurationSetting(QStringLiteral("Хранить архивные черновики"), QStringLiteral("DraftArchiveRetention"),
                                      s.ArchivedDraftRetentionDays,
                                      {{QStringLiteral("1 день"), 1, 1, 0},
                                       {QStringLiteral("7 дней"), 7, 7, 0},
                                       {QStringLiteral("30 дней"), 30, 30, 0},
                                       {QStringLiteral("1 год"), 365, 1, 3},
                                       {QStringLiteral("Безлимит"), 0, 0, 0}},
                                      days, {1, 7, 30, 365}, SettingsExtensions::MaxArchivedDraftRetentionDays,
                                      m_inputs.Locale);
    auto* note = new SettingsToneLabel(QStringLiteral("Открытые вкладки не архивируются. Для старых записей срок "
                                                      "начинается после первого сохранения новой версии."),
                                       &FocusTheme::ThemeState::Muted);
    return SettingsPage(Sections()[4].Title,
                        {m_draftLines,
                         SettingsRow(QStringLiteral("Символов в заголовке пустой вкладки (1–200)"), m_titleLimit),
                         m_archiveAfter, m_retention, note});
}

QWidget* SettingsDialog::BuildUpdatesPage()
{
    m_autoUpdates = SettingsCheck(QStringLiteral("Проверять обновления при запуске и каждый час"), QStringLiteral("SettingsAutoUpdates"), m_inputs.Snapshot.AutoCheckUpdates);
    return SettingsPage(Sections()[5].Title, {m_autoUpdates});
}

// The order of the steps matters. The pages and the viewer must exist before a section is
// selected, and all controls must sit inside the dialog before the Tab chain is made, because the
// chain compares each control's window with m_dialog.
void SettingsDialog::Build(QWidget* owner)
{
    // The section list on the left, in the chrome colour with a border line on its right.
    m_sections = new QListWidget();
    m_sections->setObjectName(QStringLiteral("SettingsSections"));
    m_sections->setAccessibleName(QStringLiteral("Разделы настроек"));
    m_sections->setFrameShape(QFrame::NoFrame);
    m_sections->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_sections->viewport()->setAutoFillBackground(false);
    m_sections->setAutoFillBackground(false);
    StyleClasses::Add(m_sections, StyleClass::SettingsSection);
    for (const Section& section : Sections()) {
        auto* item = new QListWidgetItem(section.Title, m_sections);
        item->setData(Qt::UserRole, section.AutomationId);
        // A long title may be cut short in the narrow list.
        item->setToolTip(section.Title);
    }
    auto* sidebar = new ThemedBox();
    sidebar->setObjectName(QStringLiteral("SettingsSidebar"));
    // The colour is handed over as a function that reads the theme when called, not as a fixed
    // value.
    sidebar->SetBackground([] { return FocusTheme::State().Chrome.Color(); });
    sidebar->SetBorder([] { return FocusTheme::State().Border.Color(); }, QMargins(0, 0, 1, 0));
    sidebar->setFixedWidth(192);
    auto* sidebarLayout = new QVBoxLayout(sidebar);
    // The extra pixel on the right leaves room for the border line set above.
    sidebarLayout->setContentsMargins(8, 12, 8 + 1, 12);
    sidebarLayout->addWidget(m_sections);

    // The pages: one shown at a time in a viewer that scrolls vertically only.
    m_pages = {BuildEditorPage(), BuildTabsPage(), BuildFilesPage(), BuildWorkspacesPage(), BuildDraftsPage(),
               BuildUpdatesPage()};
    auto* pages = new ThemedBox();
    pages->setObjectName(QStringLiteral("SettingsPages"));
    pages->SetBackground([] { return FocusTheme::State().Panel.Color(); });
    auto* pagesLayout = new QVBoxLayout(pages);
    pagesLayout->setContentsMargins(0, 0, 0, 0);
    pagesLayout->setSpacing(0);
    for (std::size_t i = 0; i < m_pages.size(); ++i) {
        // Gives names such as "SettingsSectionTabsPage".
        m_pages[i]->setObjectName(Sections()[i].AutomationId + QStringLiteral("Page"));
        // Only the first page starts visible, in step with row 0 being selected at the end of
        // Build.
        m_pages[i]->setVisible(i == 0);
        pagesLayout->addWidget(m_pages[i]);
    }
    m_viewer = new QScrollArea();
    m_viewer->setObjectName(QStringLiteral("SettingsPageViewer"));
    m_viewer->setFrameShape(QFrame::NoFrame);
    // The pages follow the viewer's width, so long labels wrap; with the horizontal bar switched
    // off, anything wider could not be reached.
    m_viewer->setWidgetResizable(true);
    m_viewer->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The viewer takes ownership of the pages' container, and ShowFailure gets it back through
    // widget().
    m_viewer->setWidget(pages);

    auto* body = new QWidget();
    auto* bodyLayout = new QHBoxLayout(body);
    bodyLayout->setContentsMargins(0, 0, 0, 0);
    bodyLayout->setSpacing(0);
    bodyLayout->addWidget(sidebar);
    bodyLayout->addWidget(m_viewer, 1);

    // The footer: the validation message beside "Отмена" and "Сохранить".
    m_message = new SettingsToneLabel(QString(), &FocusTheme::ThemeState::Danger);
    m_message->setObjectName(QStringLiteral("SettingsMessage"));
    // Hidden until ShowFailure has something to say.
    m_message->hide();
    auto* cancel = new QPushButton(QStringLiteral("Отмена"));
    cancel->setObjectName(QStringLiteral("SettingsCancel"));
    StyleClasses::Add(cancel, StyleClass::FocusOutline);
    auto* save = new QPushButton(QStringLiteral("Сохранить"));
    save->setObjectName(QStringLiteral("SettingsSave"));
    StyleClasses::Add(save, StyleClass::FocusPrimary);
    // Without autoDefault, "Отмена" does not become the default button by getting the focus, so
    // "Сохранить" stays the dialog's default.
    cancel->setAutoDefault(false);
    save->setAutoDefault(false);
    save->setDefault(true);
    auto* footer = new ThemedBox();
    footer->setObjectName(QStringLiteral("SettingsFooter"));
    footer->SetBackground([] { return FocusTheme::State().Chrome.Color(); });
    footer->SetBorder([] { return FocusTheme::State().Border.Color(); }, QMargins(0, 1, 0, 0));
    auto* footerLayout = new QGridLayout(footer);
    // One more pixel at the top for the footer's border line.
    footerLayout->setContentsMargins(14, 10 + 1, 14, 10);
    footerLayout->setHorizontalSpacing(10);
    footerLayout->addWidget(m_message, 0, 0, Qt::AlignVCenter);
    footerLayout->setColumnStretch(0, 1);
    footerLayout->addWidget(MainWindow::Row({cancel, save}), 0, 1, Qt::AlignVCenter);

    auto* content = new QWidget();
    auto* contentLayout = new QVBoxLayout(content);
    contentLayout->setContentsMargins(0, 0, 0, 0);
    contentLayout->setSpacing(0);
    contentLayout->addWidget(body, 1);
    contentLayout->addWidget(footer);

    m_dialog = MainWindow::Dialog(QStringLiteral("Настройки"), content, 690, false, owner);
    m_dialog->setObjectName(QStringLiteral("SettingsDialog"));
    // Makes the dialog the owner of this controller and lets Of find it.
    setParent(m_dialog);
    // A fixed size of its own rather than its content's: pages scroll instead.
    m_dialog->setMinimumSize(570, 340);
    m_dialog->resize(690, 454);
    // Centres the dialog over its owner's frame: at 690 × 454 its corner lies 345 left of and 227
    // above the centre. Without an owner the position is left alone.
    if (owner) {
        const QRect frame = owner->frameGeometry();
        m_dialog->move(frame.center() - QPoint(m_dialog->width() / 2, m_dialog->height() / 2));
    }

    // Tab goes from the section list through the shown page's controls, top to bottom, to
    // the buttons (hidden pages are skipped).
    m_viewer->setFocusPolicy(Qt::NoFocus);
    QList<QWidget*> chain{m_sections};
    // Collects the controls that accept Tab. The window test leaves out widgets that live in a
    // window of their own, such as a combo box's popup, and the parent test leaves out the inner
    // parts of a combo box, which would otherwise become extra stops.
    for (QWidget* page : m_pages)
        for (QWidget* control : page->findChildren<QWidget*>())
            if ((control->focusPolicy() & Qt::TabFocus) && control->window() == m_dialog
                && !qobject_cast<QComboBox*>(control->parentWidget()))
                chain.append(control);
    chain << cancel << save;
    // setTabOrder links two widgets at a time, so the chain is joined pair by pair.
    for (qsizetype i = 1; i < chain.size(); ++i)
        QWidget::setTabOrder(chain[i - 1], chain[i]);

    // A row of -1 means that no item is current; the page on show then stays.
    connect(m_sections, &QListWidget::currentRowChanged, this, [this](int row) {
        if (row >= 0)
            SelectSection(row);
    });
    // Comes after the connection, so this first selection already runs through SelectSection.
    m_sections->setCurrentRow(0);
    // Rejecting leaves m_result unwritten.
    connect(cancel, &QPushButton::clicked, m_dialog, &QDialog::reject);
    // Save closes the dialog itself, and only when every field is valid.
    connect(save, &QPushButton::clicked, this, [this] { Save(); });
}

// Serves both the list's signal and direct calls; an index outside the pages, including the -1 of
// SectionOf, is ignored.
void SettingsDialog::SelectSection(int index)
{
    if (index < 0 || index >= int(m_pages.size()))
        return;
    // The nested call finds the row already equal and goes no deeper; the outer call then repeats
    // the same page settings without effect.
    if (m_sections->currentRow() != index)
        m_sections->setCurrentRow(index); // comes back here through the list's signal
    for (std::size_t i = 0; i < m_pages.size(); ++i)
        m_pages[i]->setVisible(int(i) == index);
    // Each section starts at its top, not at the offset left by the previous one.
    m_viewer->verticalScrollBar()->setValue(0);
}

int SettingsDialog::SelectedSection() const
{
    // Asks isHidden instead of isVisible, because a page is not visible until the dialog itself is
    // shown, while its own hidden flag is already right.
    for (std::size_t i = 0; i < m_pages.size(); ++i)
        if (!m_pages[i]->isHidden())
            return int(i);
    return -1;
}

void SettingsDialog::FocusSections()
{
    m_sections->setFocus(Qt::OtherFocusReason);
}

// Gives -1 for a control that is on no page, such as a footer button.
int SettingsDialog::SectionOf(const QWidget* control) const
{
    for (std::size_t i = 0; i < m_pages.size(); ++i)
        if (m_pages[i]->isAncestorOf(control))
            return int(i);
    return -1;
}

// Shows why saving was refused and brings the field into view. The section is switched first,
// because a control on a hidden page can neither take the focus nor be scrolled to. The control
// must not be null.
void SettingsDialog::ShowFailure(const QString& message, QWidget* control)
{
    SelectSection(SectionOf(control));
    m_message->setText(message);
    m_message->setAccessibleName(message);
    m_message->show();
    control->setFocus(Qt::OtherFocusReason);
    // The page may have been shown just now; laying it out at once gives the control its real
    // position before the viewer scrolls to it.
    if (QWidget* pages = m_viewer->widget(); pages && pages->layout())
        pages->layout()->activate();
    m_viewer->ensureWidgetVisible(control);
}

std::optional<QString> SettingsDialog::ChosenStartupWorkspace(WorkspaceStartupMode mode) const
{
    // The list was filled from m_inputs.Workspaces in order, so its index also selects the entry
    // there.
    const int index = m_startupWorkspace->currentIndex();
    const bool selected = index >= 0 && index < int(m_inputs.Workspaces.size());
    const std::optional<QString> selectedId =
        selected ? std::optional<QString>(m_inputs.Workspaces[std::size_t(index)].Id) : std::nullopt;
    // Here the selection counts even if it was not touched, and an empty list gives none.
    if (mode == WorkspaceStartupMode::Specific)
        return selectedId;
    // Another mode keeps the stored id (none included) unless the user picked another workspace.
    const bool initial = index == m_initialWorkspace
                         || (selected && m_initialWorkspace >= 0
                             && m_inputs.Workspaces[std::size_t(index)]
                                    == m_inputs.Workspaces[std::size_t(m_initialWorkspace)]);
    // Example: the stored id belongs to a workspace no longer listed, so the list shows the
    // window's own one. If the user leaves it alone in another mode, the stored id stays instead
    // of being replaced by the one shown. Picking a different entry stores that entry's id.
    return initial ? m_inputs.Snapshot.StartupWorkspaceId : selectedId;
}

// Validates everything before anything is stored. The checks follow the order of the pages, and
// the first failure returns false with the dialog still open and m_result untouched.
bool SettingsDialog::Save()
{
    const QLocale& locale = m_inputs.Locale;
    const std::optional<double> fontSize = SettingsReadDecimal(locale, m_fontSize->text());
    // Written as "not inside the range" so that NaN, for which both comparisons are false, is
    // refused too.
    if (!fontSize || !(*fontSize >= MainWindow::MinFontSize && *fontSize <= MainWindow::MaxFontSize)) {
        ShowFailure(FontSizeMessage, m_fontSize);
        return false;
    }
    // 0 is the stored form of "no limit". The lower bound of 1 below keeps a typed 0 from meaning
    // the same by accident.
    std::int32_t tabRows = 0;
    if (!m_unlimitedTabRows->isChecked()) {
        const std::optional<std::int64_t> rows =
            SettingsReadWholeIn(locale, m_maxTabRows->text(), 1, std::numeric_limits<std::int32_t>::max());
        if (!rows) {
            ShowFailure(TabRowsMessage, m_maxTabRows);
            return false;
        }
        tabRows = std::int32_t(*rows);
    }
    const std::optional<std::int64_t> snapshotMiB =
        SettingsReadWholeIn(locale, m_snapshotLimit->text(), 0, SettingsMaxSnapshotMiB);
    if (!snapshotMiB) {
        ShowFailure(SnapshotLimitMessage, m_snapshotLimit);
        return false;
    }
    const std::optional<std::int64_t> totalMiB = SettingsReadWholeIn(locale, m_totalLimit->text(), 0, SettingsMaxTotalMiB);
    if (!totalMiB) {
        ShowFailure(TotalLimitMessage, m_totalLimit);
        return false;
    }
    // -1 is the stored form of "no limit". Unlike the tab rows, a typed 0 is valid here and means
    // that no removed workspaces are kept.
    std::int32_t history = -1;
    if (!m_unlimitedHistory->isChecked()) {
        const std::optional<std::int64_t> kept = SettingsReadWholeIn(locale, m_historyLimit->text(), 0, SettingsMaxHistory);
        if (!kept) {
            ShowFailure(HistoryLimitMessage, m_historyLimit);
            return false;
        }
        history = std::int32_t(*kept);
    }
    const std::optional<std::int64_t> titleLength =
        SettingsReadWholeIn(locale, m_titleLimit->text(), 1, SettingsMaxTitleLength);
    if (!titleLength) {
        ShowFailure(TitleLengthMessage, m_titleLimit);
        return false;
    }
    const std::optional<std::int32_t> archiveAfter = m_archiveAfter->TryRead();
    if (!archiveAfter) {
        // A chosen preset can be read without the count, so the typed count is the field to point
        // at.
        ShowFailure(ArchiveAfterMessage, m_archiveAfter->CountBox());
        return false;
    }
    const std::optional<std::int32_t> retention = m_retention->TryRead();
    if (!retention) {
        ShowFailure(RetentionMessage, m_retention->CountBox());
        return false;
    }

    const int modeIndex = m_startupMode->currentIndex();
    // The reverse of the mapping in BuildWorkspacesPage; any other index means the last used
    // workspace.
    const WorkspaceStartupMode mode = modeIndex == 1   ? WorkspaceStartupMode::Specific
                                      : modeIndex == 2 ? WorkspaceStartupMode::Empty
                                                       : WorkspaceStartupMode::LastUsed;
    // Starts from the snapshot, so settings without a control here keep their values and Merge
    // sees no change in them.
    UserSettings chosen = m_inputs.Snapshot;
    chosen.UntitledTabLimit = std::int32_t(*titleLength);
    // A limit left at the whole MiB it was shown as keeps its exact bytes, so saving an
    // untouched page never rounds a hand-set limit down.
    const UserSettings& shown = m_inputs.Snapshot;
    // With 1,572,864 bytes stored and shown as 1, leaving 1 keeps those bytes, while typing 2
    // gives 2,097,152. The largest entry, 50 MiB, is 52,428,800 bytes and fits the 32-bit cast.
    chosen.VersionFileLimitBytes = *snapshotMiB == shown.VersionFileLimitBytes / SettingsMebibyte
                                       ? shown.VersionFileLimitBytes
                                       : std::int32_t(*snapshotMiB * SettingsMebibyte);
    // The same rule, calculated in 64 bits: 1024 MiB is 1,073,741,824 bytes.
    chosen.VersionTotalLimitBytes = *totalMiB == shown.VersionTotalLimitBytes / SettingsMebibyte
                                        ? shown.VersionTotalLimitBytes
                                        : *totalMiB * SettingsMebibyte;
    chosen.ShowDraftLineCount = m_draftLines->isChecked();
    chosen.MaxTabRows = tabRows;
    chosen.CloseTabOnDoubleClick = m_closeOnDoubleClick->isChecked();
    chosen.ShowTabSplitButtons = m_splitButtons->isChecked();
    chosen.AutoCheckUpdates = m_autoUpdates->isChecked();
    const int largeFiles = m_largeFiles->currentIndex();
    // The first item, or no selection, goes back to unset, which means asking each time.
    chosen.OpenLargeFilesAsLog = largeFiles == 1 ? std::optional<bool>(true)
                                 : largeFiles == 2 ? std::optional<bool>(false)
                                                   : std::nullopt;
    chosen.ShowToolbar = m_showToolbar->isChecked();
    chosen.WordWrap = m_wordWrap->isChecked();
    chosen.FontSize = *fontSize;
    chosen.WorkspaceStartupMode = mode;
    chosen.StartupWorkspaceId = ChosenStartupWorkspace(mode);
    chosen.WorkspaceHistoryLimit = history;
    chosen.ArchiveClosedDraftAfterMinutes = *archiveAfter;
    chosen.ArchivedDraftRetentionDays = *retention;
    // Stored before done(), because done() emits the dialog's finished signals and a handler may
    // read the result at once.
    m_result = chosen;
    m_dialog->done(QDialog::Accepted);
    return true;
}

// A three-way merge by field. If the snapshot and the choice both have 2 tab rows and the current
// settings now have 4, the 4 stays; if the user chose 3, the 3 wins over the 4.
UserSettings SettingsDialog::Merge(const UserSettings& current, const UserSettings& snapshot, const UserSettings& chosen)
{
    UserSettings merged = current;
    // Takes a pointer to a member, so one comparison serves fields of different types.
    auto take = [&](auto UserSettings::*member) {
        if (!(chosen.*member == snapshot.*member))
            merged.*member = chosen.*member;
    };
    // Each field that Save fills needs its own line here; without one, the user's change would be
    // dropped silently.
    take(&UserSettings::UntitledTabLimit);
    take(&UserSettings::VersionFileLimitBytes);
    take(&UserSettings::VersionTotalLimitBytes);
    take(&UserSettings::ShowDraftLineCount);
    take(&UserSettings::MaxTabRows);
    take(&UserSettings::CloseTabOnDoubleClick);
    take(&UserSettings::ShowTabSplitButtons);
    take(&UserSettings::AutoCheckUpdates);
    take(&UserSettings::OpenLargeFilesAsLog);
    take(&UserSettings::ShowToolbar);
    take(&UserSettings::WordWrap);
    // Compared apart from the others because of the NaN case that SettingsSameSize handles.
    if (!SettingsSameSize(chosen.FontSize, snapshot.FontSize))
        merged.FontSize = chosen.FontSize;
    take(&UserSettings::WorkspaceStartupMode);
    take(&UserSettings::StartupWorkspaceId);
    take(&UserSettings::WorkspaceHistoryLimit);
    take(&UserSettings::ArchiveClosedDraftAfterMinutes);
    take(&UserSettings::ArchivedDraftRetentionDays);
    // Set on every merge, even when the update check box was left as it was.
    merged.AutoCheckUpdatesChoiceMade = true;
    return merged;
}

} // namespace Velkaris::Demo
