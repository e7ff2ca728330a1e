#pragma once
// Handlers of the returns screen: finding the sale brought back, pricing a return and recording it.
#include "commands/call.hpp"

namespace commands {

void find_sale_for_return(Call call);
void preview_return(Call call);
void record_return(Call call);

}  // namespace commands
