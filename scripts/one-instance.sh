#!/bin/sh
# Runs one test of the real main program under a machine-wide lock: Orvane allows one instance per
# machine, so such tests take turns, also across checkouts. Listing the tests needs no lock.
case " $* " in
*" --gtest_list_tests "*) exec "$@" ;;
esac
exec flock /tmp/orvane-one-instance.lock "$@"
