Hello @@@FNAME,

here is @@@SUBJ (@@@FILE), requested on @@@@@@DATE at @@@@TIME.
It comes UU-encoded in sections; put them together and decode them.

                                        @@@ROBNAME

