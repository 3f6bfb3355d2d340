"""Development stand-in for the Velmora runtime's post-quantum SDK.

NOT cryptography: no signature scheme is implemented here. Keys are random
bytes of each scheme's real sizes so that everything which stores, moves or
displays them behaves as it would with real ones.
"""
