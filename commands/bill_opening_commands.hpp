#pragma once
// Handlers of opening a bill and ordering on it: the new bill, its header details, the delivery riders,
// dishes added and the options a dish offers.
#include "commands/call.hpp"

namespace commands {

// "session", "input" (`OpenTabInput`): the new bill's view.
void open_tab(Call call);
// "session", "saleUuid", "details" (`TabDetails`): the bill's view.
void change_tab_details(Call call);
// No arguments: the active delivery riders by name.
void riders(Call call);
// "session", "saleUuid", "dishes" (a list of `NewDish`, possibly empty), "ageConfirmed": the bill's view.
void add_to_tab(Call call);
// "itemUuid": the dish's `DishOptions`. Needs no session.
void dish_options(Call call);

}  // namespace commands
