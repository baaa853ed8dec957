// The permissions window: what each permission is for, whether it is there, and a way to get it.
#include "app/settings/PermissionsWindow.h"

#include "app/shell/AppRelauncher.h"
#include "core/KoreanTexts.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

namespace velmora {

namespace {

// Builds and runs the window that shows two permissions, accessibility and screen recording, and
// lets the user ask for them. The constructor lays out one row per permission through makeRow(),
// which fills the Row members, then registers an observer that calls refresh(). A click on an
// allow button goes through ask() to the Permissions object; the rows change when refresh() runs
// again, not from the click itself. The Permissions object is held by reference and has to outlive
// the window, whose destructor still uses it.
QString qText(const UiText& text, AppLanguage language) {
    return QString::fromStdString(Translations::text(text, language));
}

constexpr int statusSize = 20;

// A filled circle with a check mark in the accent colour when granted, an empty circle in the
// secondary colour when not.
QPixmap statusIcon(bool isGranted, const QPalette& palette, qreal devicePixelRatio) {
    // The pixmap is sized in device pixels but painted in logical ones: at a ratio of 2 it holds
    // 40 by 40 pixels while the coordinates below still run from 0 to 20. Setting the ratio has to
    // come before the painter is opened.
    QPixmap pixmap(QSize(statusSize, statusSize) * devicePixelRatio);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // The circle spans 1.5 to 18.5, so the 1.5 wide outline of the empty variant, which reaches
    // 0.75 beyond it, is not cut off at the pixmap's edge.
    const QRectF circle(1.5, 1.5, statusSize - 3, statusSize - 3);
    if (isGranted) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(palette.color(QPalette::Highlight));
        painter.drawEllipse(circle);
        QPainterPath check;
        // These points are fixed for a 20 unit icon and do not follow statusSize; changing that
        // constant means moving them too.
        check.moveTo(5.5, 10.5);
        check.lineTo(8.5, 13.5);
        check.lineTo(14.5, 6.5);
        painter.setPen(
            QPen(palette.color(QPalette::HighlightedText), 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(check);
    } else {
        painter.setPen(QPen(palette.color(QPalette::PlaceholderText), 1.5));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(circle);
    }
    return pixmap;
}

QLabel* secondaryLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    QFont font = label->font();
    // Scales from the label's own font, so a 10 point font gives 8.5 points and the text keeps its
    // proportion to the rest of the window.
    font.setPointSizeF(font.pointSizeF() * 0.85);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, palette.color(QPalette::PlaceholderText));
    label->setPalette(palette);
    return label;
}

} // namespace

// Maps a requirement to its translated text. A value without a case falls through to an empty
// string, so a new requirement needs a case here or ask() shows an empty explanation.
std::string missingRequirementText(PermissionRequirement requirement, AppLanguage language) {
    switch (requirement) {
    case PermissionRequirement::display:
        return Translations::text(DesktopTexts::displayUnreachable, language);
    case PermissionRequirement::windowManager:
        return Translations::text(DesktopTexts::noWindowManager, language);
    case PermissionRequirement::compositeExtension:
        return Translations::text(DesktopTexts::noCompositeExtension, language);
    case PermissionRequirement::screenCapture:
        return Translations::text(WaylandTexts::noScreenCapture, language);
    case PermissionRequirement::windowPositions:
        return Translations::text(WaylandTexts::noWindowPositions, language);
    }
    return {};
}

PermissionsWindow::PermissionsWindow(
    Permissions& permissions, AppLanguage language, std::function<void()> onDone, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
    , m_permissions(permissions)
    , m_language(language)
    , m_onDone(std::move(onDone)) {
    setWindowTitle(QStringLiteral("Velmora"));
    // With the width fixed, the word-wrapped labels can only grow downwards, so longer
    // translations make the window taller, not wider.
    setFixedWidth(560);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(18);

    auto* title = new QLabel(qText(UiTexts::permissionsTitle, language), this);
    QFont titleFont = title->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.4);
    titleFont.setWeight(QFont::DemiBold);
    title->setFont(titleFont);
    title->setWordWrap(true);
    column->addWidget(title);

    // makeRow() fills the Row passed to it, and refresh() follows those pointers without a null
    // check, so both rows have to be made before the first refresh().
    column->addWidget(makeRow(m_accessibility, UiTexts::accessibilityRequired, UiTexts::accessibilityUse,
        Permission::accessibility));
    column->addWidget(makeRow(m_screenRecording, UiTexts::screenRecordingOptional,
        UiTexts::screenRecordingUse, Permission::screenRecording));

    auto* buttons = new QHBoxLayout;
    // Only a system with settings panes has a place to change them later.
    if (permissions.hasSettingsPanes()) {
        QLabel* note = secondaryLabel(qText(UiTexts::changeInSystemSettings, language), this);
        note->setWordWrap(true);
        buttons->addWidget(note, 1);
    }
    // Without the note this stretch is what pushes the two buttons to the right; with it, the
    // note's stretch factor of 1 takes the free width.
    buttons->addStretch();
    auto* relaunch = new QPushButton(qText(UiTexts::relaunch, language), this);
    relaunch->setAutoDefault(false);
    m_done = new QPushButton(qText(UiTexts::done, language), this);
    m_done->setDefault(true);
    buttons->addWidget(relaunch);
    buttons->addWidget(m_done);
    column->addLayout(buttons);

    // The hook is tested at the click, not here, so onRelaunch can be assigned after the window
    // has been constructed.
    connect(relaunch, &QPushButton::clicked, this, [this] {
        if (onRelaunch)
            onRelaunch();
        else
            AppRelauncher::relaunch([] { QCoreApplication::quit(); });
    });
    connect(m_done, &QPushButton::clicked, this, [this] {
        if (m_onDone)
            m_onDone();
    });

    // The callback captures this, which is why the destructor removes it by the id kept here. The
    // direct refresh() afterwards gives the labels and buttons their first state and needs m_done
    // to exist.
    m_observer = m_permissions.addObserver([this] { refresh(); });
    refresh();
}

PermissionsWindow::~PermissionsWindow() {
    m_permissions.removeObserver(m_observer);
}

QWidget* PermissionsWindow::makeRow(
    Row& row, const UiText& title, const UiText& detail, Permission permission) {
    auto* widget = new QWidget(this);
    auto* line = new QHBoxLayout(widget);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(12);

    // The labels and the button stay owned by the row's widget; Row only keeps plain pointers so
    // that refresh() can reach them.
    row.status = new QLabel(widget);
    row.status->setFixedSize(statusSize, statusSize);
    line->addWidget(row.status, 0, Qt::AlignTop);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    auto* heading = new QLabel(qText(title, m_language), widget);
    QFont headingFont = heading->font();
    headingFont.setWeight(QFont::DemiBold);
    heading->setFont(headingFont);
    texts->addWidget(heading);
    QLabel* explanation = secondaryLabel(qText(detail, m_language), widget);
    explanation->setWordWrap(true);
    texts->addWidget(explanation);
    line->addLayout(texts, 1);
    line->addSpacing(8);

    // The button and the "allowed" label share the end of the line, and refresh() shows exactly
    // one of them.
    row.allow = new QPushButton(qText(UiTexts::allow, m_language), widget);
    row.allow->setAutoDefault(false);
    line->addWidget(row.allow, 0, Qt::AlignTop);
    row.allowed = secondaryLabel(qText(UiTexts::allowed, m_language), widget);
    line->addWidget(row.allowed, 0, Qt::AlignTop);

    connect(row.allow, &QPushButton::clicked, this, [this, permission] { ask(permission); });
    return widget;
}

void PermissionsWindow::ask(Permission permission) {
    // Whatever is not accessibility is treated as screen recording, here and in the two accessors
    // at the end, so a third permission would need changes in all of them.
    const Permissions::RequestOutcome outcome = permission == Permission::accessibility
        ? m_permissions.requestAccessibility()
        : m_permissions.requestScreenRecording();
    if (outcome != Permissions::RequestOutcome::explanationNeeded)
        return;
    // The outcome only says that an explanation is needed; what is missing is asked for
    // separately, and if nothing is reported, no message appears.
    const std::optional<PermissionRequirement> missing = m_permissions.missingRequirement(permission);
    if (!missing)
        return;
    const QString text = QString::fromStdString(missingRequirementText(*missing, m_language));
    if (showExplanation) {
        showExplanation(text);
        return;
    }
    auto* box
        = new QMessageBox(QMessageBox::Information, QStringLiteral("Velmora"), text, QMessageBox::Ok, this);
    // open() returns at once instead of waiting for an answer, so the box has to live on the heap
    // and delete itself when closed.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

void PermissionsWindow::refresh() {
    const qreal ratio = devicePixelRatioF();
    // The pairs hold pointers to the rows because the list copies its elements.
    for (auto [row, isGranted] : {std::pair {&m_accessibility, m_permissions.accessibility()},
             std::pair {&m_screenRecording, m_permissions.screenRecording()}}) {
        row->status->setPixmap(statusIcon(isGranted, palette(), ratio));
        row->allow->setVisible(!isGranted);
        row->allowed->setVisible(isGranted);
    }
    // Only accessibility holds back the Done button: with it granted and screen recording refused,
    // the user can still finish.
    m_done->setEnabled(m_permissions.accessibility());
}

QPushButton* PermissionsWindow::allowButton(Permission permission) const {
    return permission == Permission::accessibility ? m_accessibility.allow : m_screenRecording.allow;
}

QLabel* PermissionsWindow::allowedLabel(Permission permission) const {
    return permission == Permission::accessibility ? m_accessibility.allowed : m_screenRecording.allowed;
}

} // namespace velmora
