// System properties with the libcutils contract. Debian's libcutils build has
// neither property_get nor the bionic header its own declaration needs, so the
// platform layer declares and provides it.
#pragma once

#define PROPERTY_KEY_MAX 32
#define PROPERTY_VALUE_MAX 92

extern "C" {
// Copies the value of key (or default_value when unset; "" when that is null)
// into value, which holds PROPERTY_VALUE_MAX bytes; returns its length.
int property_get(const char* key, char* value, const char* default_value);
}
