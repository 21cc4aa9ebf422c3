/*
 * Translates each Reply the dispatcher gives into the bridge's own answer types, keeping the
 * refusal mark on errors; the returned handler refers to the dispatcher and must not be called
 * after it is gone.
 */
#include "bridge/bridge_dispatch.h"

namespace vantoli {

InvokeHandler invoke_through(Dispatcher& dispatcher) {
    return [&dispatcher](std::string name, std::string body, InvokeAnswer answer) {
        const bool handled = dispatcher.invoke(name, std::move(body), [answer](Reply reply) {
            switch (reply.kind) {
                case Reply::Kind::Ok:
                    return answer(InvokeOk{std::move(reply.text)});
                case Reply::Kind::Error:
                    return answer(InvokeError{std::move(reply.text), reply.refusal});
                case Reply::Kind::NotFound:
                    return answer(InvokeNotFound{});
                case Reply::Kind::Busy:
                    return answer(InvokeBusy{std::move(reply.text)});
            }
        });
        // False means the callback was never called; it was given a copy of `answer`, so this one
        // is still usable.
        if (!handled) answer(InvokeNotFound{});
    };
}

}  // namespace vantoli
