// Save states (to come): the slot and the requests.
#include "state/state.h"

#include "platform/osd.h"

namespace {

struct State {
    int slot;
} st = {1};

} // namespace

int state_slot(void)
{
    return st.slot;
}

void state_select_next_slot(void)
{
    st.slot = st.slot % 9 + 1;
    osd_message("STATE SLOT %d", st.slot);
}

void state_request_save(void)
{
    osd_message("SAVE STATES ARE NOT AVAILABLE YET");
}

void state_request_load(void)
{
    osd_message("SAVE STATES ARE NOT AVAILABLE YET");
}
