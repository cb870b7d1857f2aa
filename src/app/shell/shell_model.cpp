/*
 * Forwards the change callbacks of both controllers to one Qt signal.
 */
#include "app/shell/shell_model.h"

namespace tarn::app {

ShellModel::ShellModel(ShellServices services, QObject* parent) : QObject(parent), services(std::move(services))
{
    this->services.controller->onChange = [this] { emit changed(); };
    this->services.loginLaunch->onChange = [this] { emit changed(); };
}

ShellModel::~ShellModel()
{
    // The controllers are shared and may outlive this object, whose pointer both callbacks hold.
    services.controller->onChange = nullptr;
    services.loginLaunch->onChange = nullptr;
}

} // namespace tarn::app
