#pragma once

namespace standin {

// Wine's RPC run time can miss the end of an interface's last call while COM withdraws that interface.
// The apartment then waits for ever, and with it whoever was releasing its object. From this call on,
// the process's interfaces stay registered. Call it before anything is marshalled; on Windows it does
// nothing.
void keep_com_interfaces_registered();

}  // namespace standin
