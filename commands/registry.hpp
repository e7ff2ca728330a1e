#pragma once
// Which command names have a handler. A name of the table without one is answered "Command <name> not
// found", like any unknown name: a command is registered only once its core operation exists.
#include <map>
#include <string>
#include <string_view>

namespace commands {

class Call;
using Handler = void (*)(Call call);

// A handler runs as a task of its own, except one that only sums what it is given: that one answers
// within the dispatching call.
enum class Runs { as_task, in_call };

struct Registration {
  Handler handler = nullptr;
  Runs runs = Runs::as_task;
};

class Registry {
 public:
  // False, and nothing added, for a name outside the command table or one already registered.
  bool add(std::string_view name, Handler handler, Runs runs = Runs::as_task);
  const Registration* find(std::string_view name) const;
  std::size_t size() const { return entries_.size(); }

 private:
  std::map<std::string, Registration, std::less<>> entries_;
};

// Every handler built so far, from the registration file of each group of screens.
Registry registered_commands();

// One per group of screens, each in its own <group>_commands.cpp: one line per command.
void add_sale_commands(Registry& registry);
void add_shift_commands(Registry& registry);
void add_restaurant_commands(Registry& registry);
void add_kitchen_commands(Registry& registry);
void add_device_commands(Registry& registry);
void add_booking_commands(Registry& registry);
void add_setup_commands(Registry& registry);

}  // namespace commands
