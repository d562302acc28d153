#pragma once
// SIGTERM, SIGINT and SIGHUP end the event loop like "item_exit", so the
// shut-down (players, temporary video) runs when the session logs out too.
namespace selvane::app {

void QuitOnTerminationSignals();

}  // namespace selvane::app
