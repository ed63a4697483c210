/*
 * Under Wine, sends combase.dll's imports for registering and withdrawing RPC interfaces to
 * wrappers here. The first registration of an interface goes through with a kept copy, later ones
 * and withdrawals merely report success.
 */
#include "support/com_bridge.h"

#include <rpc.h>

#include <algorithm>
#include <list>
#include <mutex>

#include "support/process.h"

namespace standin {
namespace {

// COM frees its description of an interface after withdrawing it, so a copy is registered instead.
RPC_STATUS WINAPI register_once(const RPC_SERVER_INTERFACE* description, UUID* type, void* manager,
                                unsigned flags, unsigned most_calls, RPC_IF_CALLBACK_FN* callback) {
  static auto& mutex = *new std::mutex;
  // A list never moves its elements as it grows, so the address given to the run time stays valid.
  // Neither object is destroyed, so a late call at process exit still finds both.
  static auto& kept = *new std::list<RPC_SERVER_INTERFACE>;
  std::scoped_lock lock(mutex);
  if (std::ranges::any_of(kept, [&](const RPC_SERVER_INTERFACE& each) {
        return each.InterfaceId.SyntaxGUID == description->InterfaceId.SyntaxGUID;
      })) {
    return RPC_S_OK;
  }
  return RpcServerRegisterIfEx(&kept.emplace_back(*description), type, manager, flags, most_calls, callback);
}

RPC_STATUS WINAPI stay_registered(RPC_IF_HANDLE, UUID*, unsigned) { return RPC_S_OK; }

}  // namespace

void keep_com_interfaces_registered() {
  if (!GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version")) return;
  const HMODULE com = LoadLibraryW(L"combase.dll");
  redirect_import(com, "RpcServerRegisterIfEx", register_once);
  redirect_import(com, "RpcServerUnregisterIf", stay_registered);
}

}  // namespace standin
