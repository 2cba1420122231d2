// The form in which every monitored source gets one row: label, URL, port.
#include "app/SetupWindowController.h"
#include "dialogs/AccessoryViews.h"
#include "prompts/SourceFormRows.h"
#include "sources/SourceSettings.h"

#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <memory>

namespace {

// Shared by the form and the scroll area that may wrap it; the widest column ends at 530 + 110 =
// 640, leaving room for the vertical scroll bar.
constexpr int formWidth = 680;
constexpr int scrollViewHeight = 430;

// One row's spec and its three fields; the fields are created on the form and read back only after
// the alert has closed.
struct SourceRow {
    SourcePromptSpec spec;
    QLineEdit* labelField = nullptr;
    QLineEdit* urlField = nullptr;
    QLineEdit* portField = nullptr;
};

// Plain text format makes labels such as a source's type appear exactly as given, never
// interpreted as rich text.
QLabel* addLabel(QWidget* view, const QString& text, const QRect& frame, const QFont& font) {
    auto* label = new QLabel(text, view);
    label->setGeometry(frame);
    label->setFont(font);
    label->setTextFormat(Qt::PlainText);
    return label;
}

} // namespace

std::optional<QList<MonitoredSource>>
SetupWindowController::promptMonitoredSources(const QList<SourcePromptSpec>& specs,
                                              const QList<MonitoredSource>& initialSources) {
    const int n = static_cast<int>(specs.size());
    // Each row takes 30 points, and 34 more hold the header line and margins: 3 sources give 124,
    // and 14 give 454, which is taller than the 430 scroll view.
    const int height = 30 * n + 34;
    auto form = std::make_unique<QWidget>();
    form->setFixedSize(formWidth, height);

    const struct {
        QString text;
        int x, width;
    } headers[] = {{QStringLiteral("Type"), 0, 82},
                   {QStringLiteral("Optional label"), 90, 145},
                   {QStringLiteral("URL"), 245, 275},
                   {QStringLiteral("Port"), 530, 110}};
    for (const auto& header : headers) {
        // Header y is measured from the bottom, so height - 20 puts the headers along the top of
        // the form.
        QLabel* label =
            addLabel(form.get(), header.text,
                     frameFromBottomLeft(header.x, height - 20, header.width, 18, height),
                     systemFont(11, /*bold=*/true));
        useSecondaryColour(label);
    }

    const QList<std::optional<MonitoredSource>> prefill =
        prefillSourcesForRows(specs, initialSources);
    QList<SourceRow> rows;
    for (int i = 0; i < n; ++i) {
        const SourcePromptSpec& spec = specs.at(i);
        // SaaS rows have no port: the field shows "No port", is display only, and is never filled
        // from a prefilled source.
        const bool saas = spec.sourceType == kBimcloudSaas;
        // Rows go downwards from the headers: with 3 sources (height 124), rows 0, 1 and 2 get y =
        // 68, 38 and 8.
        const int y = height - 26 - 30 * (i + 1);

        addLabel(form.get(),
                 spec.displayType + QLatin1Char(' ') + QString::number(spec.ordinal) +
                     QLatin1Char('/') + QString::number(spec.total),
                 frameFromBottomLeft(0, y + 4, 82, 20, height), systemFont(12));
        SourceRow row{spec, nullptr, nullptr, nullptr};
        row.labelField = addField(form.get(), frameFromBottomLeft(90, y + 2, 145, 22, height),
                                  QStringLiteral("Optional label"));
        row.urlField = addField(form.get(), frameFromBottomLeft(245, y + 2, 275, 22, height),
                                saas ? exampleTenantUrl()
                                     : QStringLiteral("https://") + exampleSelfHostedHost);
        row.portField = addField(form.get(), frameFromBottomLeft(530, y + 2, 110, 22, height),
                                 saas ? QString() : QStringLiteral("28000"));
        if (saas) {
            row.portField->setText(QStringLiteral("No port"));
            makeDisplayOnly(row.portField);
        }

        if (const std::optional<MonitoredSource>& source = prefill.at(i)) {
            // An instance code of "-" leaves the label field empty, so its placeholder shows
            // instead.
            if (source->instanceCode != QLatin1String("-"))
                row.labelField->setText(source->instanceCode);
            row.urlField->setText(source->url);
            if (!saas)
                row.portField->setText(source->port);
        }
        rows.append(row);
    }

    std::unique_ptr<QWidget> accessory;
    // The form is wrapped in a scroll area only when it is taller than 430; a shorter form is used
    // directly.
    if (height > scrollViewHeight) {
        auto scroll = std::make_unique<QScrollArea>();
        scroll->setFixedSize(formWidth, scrollViewHeight);
        scroll->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
        scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll->setWidgetResizable(false);
        scroll->setFocusPolicy(Qt::NoFocus); // the first row's field takes the keyboard focus
        // The scroll area takes ownership of the form here, so the row fields stay alive as long
        // as `accessory` does.
        scroll->setWidget(form.release());
        scroll->verticalScrollBar()->setValue(0); // the headers and first rows in view
        accessory = std::move(scroll);
    } else {
        accessory = std::move(form);
    }

    Alert alert;
    alert.message = QStringLiteral("Monitored BIM servers");
    alert.informative = QStringLiteral(
        "Ensure self-hosted BIMcloud or BIMcloud Basic server addresses include the correct URL "
        "and protocol, either http:// or https://, to match the server setup. BIMcloud SaaS uses "
        "the tenant URL only and does not use a port.");
    // `accessory` keeps ownership until the function returns, so the fields are still valid when
    // they are read after runModal.
    alert.accessory = accessory.get();
    alert.buttons = {QStringLiteral("OK"), QStringLiteral("Cancel")};
    // Only the first button (OK, index 0) goes on; any other result returns nothing.
    if (alerts().runModal(alert) != 0)
        return std::nullopt;

    QList<MonitoredSource> sources;
    for (const SourceRow& row : rows) {
        const std::optional<MonitoredSource> source = sourceFromRow(
            row.spec, row.labelField->text(), row.urlField->text(), row.portField->text());
        // Any row that cannot be turned into a source or that fails validation makes the whole
        // prompt return nothing, never a partial list.
        if (!source || !validateMonitoredSource(*source))
            return std::nullopt;
        sources.append(*source);
    }
    return sources;
}
