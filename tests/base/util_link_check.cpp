// Built, never run: linking it proves base_util stands on its own.
int main()
{
    return 0;
}
