#pragma once

#include "storage/UserSettings.h"
#include "storage/WorkspaceCatalog.h"

#include <QLocale>
#include <QObject>
#include <QStringList>
#include <QWidget>

#include <cstdint>
#include <optional>
#include <vector>

class QCheckBox;
class QComboBox;
class QDialog;
class QLabel;
class QLineEdit;
class QListWidget;
class QScrollArea;

namespace Velkaris::Demo {

class MainWindow;

// One span stored as a whole number of a base unit, offered as presets plus "Вручную" with a
// count and a unit. The panel is the preset row above the custom row.
class DurationSetting : public QWidget
{
    Q_OBJECT

public:
    struct Preset
    {
        QString Label;
        std::int32_t Value = 0; // in base units
        std::int32_t Count = 0;
        int Unit = 0; // index into the unit names
    };

    DurationSetting(const QString& label, const QString& automationPrefix, std::int32_t value,
                    std::vector<Preset> presets, QStringList unitNames, std::vector<std::int32_t> factors,
                    std::int32_t maximum, const QLocale& locale, QWidget* parent = nullptr);

    // The selected preset's value, or the manual count times its unit's factor when the count is
    // plain digits and stays within the maximum; none otherwise.
    std::optional<std::int32_t> TryRead() const;

    QLineEdit* CountBox() const { return m_countBox; }
    QWidget* CustomRow() const { return m_customRow; }
    bool IsManual() const;

private:
    void FollowPreset();

    std::vector<Preset> m_presets;
    std::vector<std::int32_t> m_factors;
    std::int32_t m_maximum = 0;
    QComboBox* m_presetBox = nullptr;
    QLineEdit* m_countBox = nullptr;
    QComboBox* m_unitBox = nullptr;
    QWidget* m_customRow = nullptr;
};

// The "Настройки" dialog: six sections of the user settings, the checks of "Сохранить" in a
// fixed order, and the result as a copy of the starting snapshot. It writes nothing itself:
// MainWindow::ShowSettingsAsync merges the result into the settings current at save time.
class SettingsDialog : public QObject
{
    Q_OBJECT

public:
    struct Inputs
    {
        // The shared settings with the calling window's word wrap and text size put in.
        UserSettings Snapshot;
        // The workspace catalogue's workspaces, in catalogue order.
        std::vector<WorkspaceEntry> Workspaces;
        // The calling window's workspace (the start-up combo's fallback selection).
        QString WindowWorkspaceId;
        // Found updates install without asking: the update box says so.
        // Numbers are shown and read in this locale.
        QLocale Locale = QLocale::system();
    };

    // Sections in list order: page title and the list item's automation id.
    struct Section
    {
        QString Title;
        QString AutomationId;
    };
    static const std::vector<Section>& Sections();

    // Builds the dialog window (not shown), owned by `owner`; the controller lives as long as
    // the window.
    static SettingsDialog* Create(Inputs inputs, QWidget* owner);
    // The controller of a dialog made by Create, or nullptr.
    static SettingsDialog* Of(const QDialog* dialog);

    QDialog* Window() const { return m_dialog; }
    const UserSettings& Snapshot() const { return m_inputs.Snapshot; }
    // The new settings once "Сохранить" passed every check; none before or after a cancel.
    const std::optional<UserSettings>& Result() const { return m_result; }

    // "Сохранить": runs the checks in order; the first that fails shows its message, selects
    // its section and focuses its control (false). When all pass the result is kept and the
    // dialog closes accepted (true).
    bool Save();
    // Selects a section by its list index and shows its page from the top.
    void SelectSection(int index);
    int SelectedSection() const;
    // The section list takes the keyboard focus (done once the dialog is shown).
    void FocusSections();
    QLabel* MessageLine() const { return m_message; }
    QListWidget* SectionList() const { return m_sections; }
    QWidget* Page(int index) const { return m_pages.at(std::size_t(index)); }
    DurationSetting* ArchiveAfter() const { return m_archiveAfter; }
    DurationSetting* Retention() const { return m_retention; }

    // The settings to store: `current` with each member the dialog edits taken from `chosen`
    // where the user changed it from `snapshot`, and the update choice marked as made.
    // Members changed elsewhere meanwhile and not touched here survive.
    static UserSettings Merge(const UserSettings& current, const UserSettings& snapshot, const UserSettings& chosen);

    // The texts of the checks, in check order.
    static inline const QString FontSizeMessage = QStringLiteral("Введите размер текста от 8 до 48 px.");
    static inline const QString TabRowsMessage = QStringLiteral("Введите целое число рядов от 1.");
    static inline const QString SnapshotLimitMessage = QStringLiteral("Введите целый лимит снимка от 0 до 50 МиБ.");
    static inline const QString TotalLimitMessage = QStringLiteral("Введите целый общий лимит от 0 до 1024 МиБ.");
    static inline const QString HistoryLimitMessage =
        QStringLiteral("Укажите число пространств от 0 до 200 или включите «Безлимит».");
    static inline const QString TitleLengthMessage = QStringLiteral("Введите число символов от 1 до 200.");
    static inline const QString ArchiveAfterMessage = QStringLiteral("Укажите срок до архивации от 0 до 365 дней.");
    static inline const QString RetentionMessage = QStringLiteral("Укажите срок хранения от 0 до 3650 дней.");

private:
    SettingsDialog(Inputs inputs, QDialog* dialog);
    void Build(QWidget* owner);
    QWidget* BuildEditorPage();
    QWidget* BuildTabsPage();
    QWidget* BuildFilesPage();
    QWidget* BuildWorkspacesPage();
    QWidget* BuildDraftsPage();
    QWidget* BuildUpdatesPage();
    void ShowFailure(const QString& message, QWidget* control);
    int SectionOf(const QWidget* control) const;
    std::optional<QString> ChosenStartupWorkspace(WorkspaceStartupMode mode) const;

    Inputs m_inputs;
    QDialog* m_dialog = nullptr;
    std::optional<UserSettings> m_result;
    int m_initialWorkspace = -1;

    QListWidget* m_sections = nullptr;
    QScrollArea* m_viewer = nullptr;
    std::vector<QWidget*> m_pages;
    QLabel* m_message = nullptr;

    QCheckBox* m_showToolbar = nullptr;
    QCheckBox* m_wordWrap = nullptr;
    QLineEdit* m_fontSize = nullptr;
    QLineEdit* m_maxTabRows = nullptr;
    QCheckBox* m_unlimitedTabRows = nullptr;
    QCheckBox* m_closeOnDoubleClick = nullptr;
    QCheckBox* m_splitButtons = nullptr;
    QComboBox* m_largeFiles = nullptr;
    QLineEdit* m_snapshotLimit = nullptr;
    QLineEdit* m_totalLimit = nullptr;
    QComboBox* m_startupMode = nullptr;
    QComboBox* m_startupWorkspace = nullptr;
    QLineEdit* m_historyLimit = nullptr;
    QCheckBox* m_unlimitedHistory = nullptr;
    QCheckBox* m_draftLines = nullptr;
    QLineEdit* m_titleLimit = nullptr;
    DurationSetting* m_archiveAfter = nullptr;
    DurationSetting* m_retention = nullptr;
    QCheckBox* m_autoUpdates = nullptr;
};

} // namespace Velkaris::Demo
