#include "support/ControllerFixture.h"

void ControllerFixture::SetUp() {
    alerts_ =
        std::make_unique<ScriptedAlertRunner>([this](const Alert& alert) -> std::optional<int> {
            shown_.push_back(alert);
            if (answers_.empty()) {
                ADD_FAILURE() << "unexpected alert: " << alert.message.toStdString();
                return std::nullopt;
            }
            Answer answer = std::move(answers_.front());
            answers_.pop_front();
            return answer(alert);
        });
    setup_.paths = machine.paths();
    setup_.tools = Tools::forThisSystem();
    setup_.alerts = alerts_.get();
}

void ControllerFixture::TearDown() {
    controller_.reset();
    EXPECT_TRUE(answers_.empty()) << answers_.size() << " scripted answers left unused";
}

SetupWindowController& ControllerFixture::controller() {
    if (!controller_) {
        ControllerSetup setup = setup_;
        setup.onCreated = [this](SetupWindowController* c) {
            QObject::connect(c, &SetupWindowController::statusChanged,
                             [this](const QString& s) { statuses << s; });
            QObject::connect(c, &SetupWindowController::outputAppended,
                             [this](const QString& s) { outputs << s; });
            QObject::connect(c, &SetupWindowController::beeped, [this] { ++beeps; });
        };
        controller_ = std::make_unique<SetupWindowController>(setup);
    }
    return *controller_;
}
