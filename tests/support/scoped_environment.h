#pragma once

#include <cstdlib>
#include <optional>
#include <string>

namespace tarn::test {

// Sets (or, given nothing, removes) an environment variable that children inherit, and puts the
// old value back at the end of the scope.
class ScopedEnvironment {
public:
    ScopedEnvironment(std::string name, const std::optional<std::string>& value) : name(std::move(name))
    {
        if (const char* old = std::getenv(this->name.c_str())) {
            saved = old;
        }
        set(value);
    }
    ~ScopedEnvironment() { set(saved); }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    void set(const std::optional<std::string>& value)
    {
        value ? ::setenv(name.c_str(), value->c_str(), 1) : ::unsetenv(name.c_str());
    }

    std::string name;
    std::optional<std::string> saved;
};

} // namespace tarn::test
