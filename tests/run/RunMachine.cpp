/*
 * Test support for runs of the collector: sample settings and configuration files, a fake bash
 * collector that records what it receives, and fixture helpers. installCollector writes the
 * collector, and the collector* readers inspect its record after a run. started() clears the
 * recorded statuses and outputs before a run, and waitForRunEnd() waits for the run to finish. The
 * secrets noted by the fixture are masked in maskedOutputs() and searched for unmasked by
 * expectNoSecretInLogs(). The answer* helpers queue scripted replies to alerts, each checking the
 * alert's message.
 */
#include "RunMachine.h"

#include "dialogs/AlertInspection.h"

#include <QDir>
#include <QLineEdit>
#include <QTest>

namespace {

// The fake collector records only these variables; each one is checked as set or unset, whatever
// its value.
const char* const recordedVariables[] = {
    "KELDRATH_CLIENT_BIMCLOUD_PASSWORD",
    "ORBEL_ZEVRA_COLLECTOR_TOKEN",
    "ORBEL_ZEVRA_SAAS_MANUAL_LOGIN",
    "ORBEL_ZEVRA_PREFER_SYSTEM_BROWSER",
};

// "Running…" is not in this list, so waitForRunEnd keeps waiting while a run is still under way.
bool isEndStatus(const QString& status) {
    return status == QLatin1String("Done.") || status == QLatin1String("Failed.") ||
           status == QLatin1String("Cancelled.");
}

// The port is inserted without quotes, so "28000" becomes a JSON number and "null" becomes JSON
// null. The password_env value names the same variable the fake collector records.
QByteArray sourceObject(const QByteArray& type, const QByteArray& instance, const QByteArray& url,
                        const QByteArray& port, const QByteArray& user) {
    return "    {\n  \"source_type\": \"" + type +
           "\",\n  \"client_code\": \"ABC\",\n  \"client_name\": \"ABC\",\n  \"instance_code\": "
           "\"" +
           instance + "\",\n  \"url\": \"" + url + "\",\n  \"port\": " + port +
           ",\n  \"username\": \"" + user +
           "\",\n  \"password_env\": \"KELDRATH_CLIENT_BIMCLOUD_PASSWORD\",\n"
           "  \"expected_cadence_hours\": 24\n}\n";
}

// Shared by the local and SaaS configurations; retiredRouteConfig leaves it out.
const QByteArray ingestBlock =
    "  \"ingest\": {\n"
    "    \"endpoint\": \"https://portal.orbel.example/wp-json/orbel-zevra/v1/audits\",\n"
    "    \"token_env\": \"ORBEL_ZEVRA_COLLECTOR_TOKEN\"\n"
    "  },\n";

} // namespace

QByteArray localSettings() {
    return "SERVER_BASE_URL='http://bimsrv'\nSERVER_PORT='28000'\nBIMCLOUD_USER='svc'\n"
           "BIMCLOUD_KEYCHAIN_ACCOUNT='ABC@orbel-zevra-bimcloud-sources'\n"
           "COLLECTOR_KEYCHAIN_ACCOUNT='ABC@orbel-zevra-ingest'\n"
           "INGEST_ENDPOINT='https://portal.orbel.example/wp-json/orbel-zevra/v1/audits'\n"
           "CLIENT_CODE='ABC'\nINSTANCE_CODE='HQ'";
}

QByteArray localConfig() {
    return "{\n" + ingestBlock + "  \"sources\": [\n" +
           sourceObject("bimcloud_local", "HQ", "http://bimsrv", "28000", "svc") + "  ]\n}";
}

QByteArray saasSettings() {
    // The SaaS tenant has no port or instance code, so both hold the placeholder "-".
    return "SERVER_BASE_URL='https://acme.bimcloud.com'\nSERVER_PORT='-'\n"
           "BIMCLOUD_USER='graphisoft-id'\n"
           "BIMCLOUD_KEYCHAIN_ACCOUNT='ABC@orbel-zevra-bimcloud-sources'\n"
           "COLLECTOR_KEYCHAIN_ACCOUNT='ABC@orbel-zevra-ingest'\n"
           "INGEST_ENDPOINT='https://portal.orbel.example/wp-json/orbel-zevra/v1/audits'\n"
           "CLIENT_CODE='ABC'\nINSTANCE_CODE='-'";
}

QByteArray saasConfig() {
    return "{\n" + ingestBlock + "  \"sources\": [\n" +
           sourceObject("bimcloud_saas", "-", "https://acme.bimcloud.com", "null",
                        "graphisoft-id") +
           "  ]\n}";
}

QByteArray retiredRouteConfig() {
    return "{\n  \"sources\": [\n" +
           sourceObject("bimcloud_local", "HQ", "http://bimsrv", "28000", "svc") + "  ]\n}";
}

void RunMachineFixture::SetUp() {
    StandInControllerFixture::SetUp();
    // Cached once here; the collector's record and the saved files depend on these paths.
    paths_ = machine.paths();
}

void RunMachineFixture::installCollector(const QByteArray& tail) {
    // Each argument is written followed by a NUL, so arguments containing spaces or newlines stay
    // separate.
    QByteArray script = "#!/bin/bash\nrecord='" + collectorRecord().toUtf8() +
                        "'\nmkdir -p \"$record\"\nprintf '%s\\0' \"$@\" > \"$record/arguments\"\n";
    // The test "${NAME+set}" is true even for a variable set to an empty value, so an empty
    // variable still produces a record file. printf '%s' writes the value without adding a
    // newline.
    for (const char* name : recordedVariables)
        script += QByteArray("[ -n \"${") + name + "+set}\" ] && printf '%s' \"$" + name +
                  "\" > \"$record/" + name + "\"\n";
    script += tail;
    machine.write(paths_.collectorBin, script, true);
}

bool RunMachineFixture::collectorRan() const {
    return QFile::exists(collectorRecord() + "/arguments");
}

QStringList RunMachineFixture::collectorArguments() const {
    QByteArray bytes = readAllBytes(collectorRecord() + "/arguments");
    // With two arguments the file holds "a\0b\0". Dropping the final NUL leaves "a\0b", which
    // splits into {"a","b"}.
    if (bytes.endsWith('\0'))
        bytes.chop(1);
    QStringList arguments;
    for (const QByteArray& argument : bytes.split('\0'))
        arguments << QString::fromUtf8(argument);
    // With no arguments, split would give one empty string; this returns an empty list instead.
    return bytes.isEmpty() ? QStringList() : arguments;
}

// A missing file means the variable was unset; an empty file means it was set to an empty value.
std::optional<QByteArray> RunMachineFixture::collectorVariable(const char* name) const {
    const QString path = collectorRecord() + "/" + name;
    if (!QFile::exists(path))
        return std::nullopt;
    return readAllBytes(path);
}

void RunMachineFixture::expectCollectorSecret(const char* name, const QString& expected) const {
    const std::optional<QByteArray> seen = collectorVariable(name);
    EXPECT_TRUE(seen.has_value()) << name << " was not set for the collector";
    // The has_value guard avoids dereferencing an empty optional. Neither failure message includes
    // the values.
    EXPECT_TRUE(seen && *seen == expected.toUtf8())
        << name << " does not hold the expected secret (values not shown)";
}

SetupWindowController& RunMachineFixture::started() {
    SetupWindowController& c = controller();
    // Clearing here keeps entries from controller start-up out of each test's expectations.
    statuses.clear();
    outputs.clear();
    return c;
}

void RunMachineFixture::waitForRunEnd() {
    const bool ended = QTest::qWaitFor(
        [this] {
            // Both conditions must hold: the last status is final and the controller no longer has
            // a running process.
            return !statuses.isEmpty() && isEndStatus(statuses.last()) &&
                   !controller().runningProcess();
        },
        30000);
    EXPECT_TRUE(ended) << "the run did not end; statuses: " << statuses.join('|').toStdString();
    // Output queued while the run finished is processed here, so it lands before the test compares
    // logs.
    drainMainQueue();
}

QStringList RunMachineFixture::maskedOutputs() const {
    QStringList masked = outputs;
    for (QString& text : masked)
        for (const QString& secret : secrets_)
            text.replace(secret, QStringLiteral("<secret>"));
    return masked;
}

void RunMachineFixture::expectNoSecretInLogs() {
    const QString log = controller().outputText();
    const QString setupLog = QString::fromUtf8(readAllBytes(paths_.setupLog));
    // This searches the raw texts, not masked ones. The earlier statuses and the current status
    // text are joined so a secret in either is found.
    const QString shown = statuses.join('\n') + controller().statusText();
    for (const QString& secret : secrets_) {
        EXPECT_FALSE(log.contains(secret)) << "a secret reached the output log";
        EXPECT_FALSE(setupLog.contains(secret)) << "a secret reached the setup log";
        EXPECT_FALSE(shown.contains(secret)) << "a secret reached the status line";
    }
}

void RunMachineFixture::answerButton(const QString& message, int button) {
    answerNext([message, button](const Alert& alert) -> std::optional<int> {
        EXPECT_EQ(alert.message, message);
        return button;
    });
}

void RunMachineFixture::answerFields(const QString& message, const QStringList& values,
                                     int button) {
    answerNext([message, values, button](const Alert& alert) -> std::optional<int> {
        EXPECT_EQ(alert.message, message);
        QList<QLineEdit*> editable;
        // Read-only fields are skipped, so the values go into the first editable fields in order.
        for (QLineEdit* field : inspectAccessory(alert.accessory).fields)
            if (isEditableField(field))
                editable << field;
        EXPECT_GE(editable.size(), values.size()) << alert.message.toStdString();
        // If there are fewer editable fields than values, the EXPECT_GE above fails and the extra
        // values are not typed.
        for (int i = 0; i < values.size() && i < editable.size(); ++i)
            editable.at(i)->setText(values.at(i));
        return button;
    });
}

void RunMachineFixture::answerSourceRows(const QList<QStringList>& rows, int button) {
    answerNext([rows, button](const Alert& alert) -> std::optional<int> {
        EXPECT_EQ(alert.message, "Monitored BIM servers");
        const QList<QLineEdit*> fields = inspectAccessory(alert.accessory).fields;
        // The form has exactly three fields per row: label, URL, port.
        EXPECT_EQ(fields.size(), rows.size() * 3);
        // Row i uses fields i*3 to i*3+2, so row 1 uses fields 3, 4 and 5. The loop stops before
        // any row whose triple of fields is incomplete.
        for (int i = 0; i < rows.size() && i * 3 + 2 < fields.size(); ++i) {
            const QStringList& row = rows.at(i);
            for (int k = 0; k < row.size() && k < 3; ++k)
                if (isEditableField(fields.at(i * 3 + k)))
                    fields.at(i * 3 + k)->setText(row.at(k));
        }
        return button;
    });
}

// Writes the settings file and then the configuration file; writeUserPair does the same for the
// user files.
void RunMachineFixture::writeMachinePair(const QByteArray& env, const QByteArray& config) const {
    machine.write(paths_.machineSettingsEnv, env);
    machine.write(paths_.machineConfigJson, config);
}

void RunMachineFixture::writeUserPair(const QByteArray& env, const QByteArray& config) const {
    machine.write(paths_.userSettingsEnv, env);
    machine.write(paths_.userConfigJson, config);
}
