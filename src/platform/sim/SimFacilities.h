// The platform interfaces as the simulated desktop implements them.
#pragma once

#include "platform/sim/SimModel.h"

namespace velmora::sim {

class SimObserver : public AXObserver, public std::enable_shared_from_this<SimObserver> {
public:
    SimObserver(
        std::shared_ptr<Model> model, std::int32_t observed, AXNotificationCallback notificationCallback);

    AXError addNotification(const AXElement& element, std::string_view notification) override;
    AXError removeNotification(const AXElement& element, std::string_view notification) override;
    void schedule() override;
    void unschedule() override;

    // Registered on the element itself or on its application's element.
    bool isRegistered(std::uint64_t elementID, const std::string& notification) const;

    const std::int32_t pid;
    const AXNotificationCallback callback;
    std::set<std::pair<std::uint64_t, std::string>> registrations; // guarded by the model's mutex

private:
    std::shared_ptr<Model> m_model;
};

class SimRunningApplication : public RunningApplication {
public:
    SimRunningApplication(std::weak_ptr<Model> model, std::int32_t pid);

    std::int32_t processIdentifier() const override;
    std::optional<std::string> localizedName() const override;
    std::optional<std::string> bundleIdentifier() const override;
    std::optional<std::string> bundleLocation() const override;
    std::optional<Image> icon() const override;
    std::optional<std::string> applicationKey() const override;
    ActivationPolicy activationPolicy() const override;
    bool isHidden() const override;
    bool isTerminated() const override;
    bool activate() override;
    bool hide() override;
    bool unhide() override;
    bool terminate() override;

private:
    // Runs `use` on the application's state under the model's lock while it runs.
    template<typename Use> auto withApp(Use use, decltype(use(std::declval<AppState&>())) otherwise) const;
    template<typename Command> bool command(Command command);

    std::weak_ptr<Model> m_model;
    std::int32_t m_pid;
};

Platform makePlatform(const std::shared_ptr<Model>& model);

} // namespace velmora::sim
