// The event bus's event types. They carry no data: the type is the message.
#pragma once

// Reload the signed-in user's data (the application came to the foreground).
struct UserUpdate
{
};
// Close the side bar menu.
struct MenuClose
{
};
// The split-tunnelling lists changed.
struct AppUpdate
{
};
